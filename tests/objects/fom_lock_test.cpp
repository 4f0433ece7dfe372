// Object and container locks and the propagation of locks, as the lock
// server sees them: a system database booted with a scripted lock server
// (the lock client's local-connection hook) that grants everything and
// records every request. The closures themselves are checked through
// fomExplList; propagating deletes need no lock server.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "doubles.h"
#include "lock_peer.h"
#include "objlocks_fixture.h"
#include "fileaccess/fnm_host.h"
#include "messaging/fnm_frame.h"
#include "objects/fom_inline.h"
#include "objects/fom_lock.h"
#include "objects/fom_prop.h"
#include "platform/fos.h"
#include "transactions/flm_proto.h"

namespace {

using namespace objlocks;

// Joins the four OID words with dashes, so database 3, container 5, page 7, slot 1 reads
// "3-5-7-1". Expected and actual closures both go through it, which lets them be compared as
// vectors or sets of strings.
std::string text(const fsmOID &o) {
    return std::to_string(o.db) + "-" + std::to_string(o.oc) + "-" + std::to_string(o.page) + "-" +
           std::to_string(o.slot);
}

// One entry as the lock server received it: the four name words after
// the FD number, the fifth word, the mode.
struct Entry {
    // requests() fills these from ids[1] to ids[4] of the resource. The FD number in ids[0] serves
    // there as a filter and is not kept.
    uint32_t db, oc, page, fifth, mode;
    // The mode counts too, so a lock and its release compare unequal when they carry different
    // modes on the same page.
    bool operator==(const Entry &o) const {
        return db == o.db && oc == o.oc && page == o.page && fifth == o.fifth && mode == o.mode;
    }
};
// googletest finds this through the namespace of Entry and prints a failed comparison with it;
// dump() uses it as well.
std::ostream &operator<<(std::ostream &s, const Entry &e) {
    return s << "{" << e.db << "," << e.oc << "," << e.page << "," << e.fifth << " m" << e.mode
             << "}";
}
// One lock or unlock request.
struct Request {
    bool lock;
    // Copied from the call: 30 for a waiting lock after beginLocked(), 0 for a conditional one.
    uint32_t wait;
    std::vector<Entry> entries;
};

// Tests here share one pattern: make objects and links, call beginLocked(), clear() the record,
// act, then compare requests() with the entries wanted. Database 3 and its container "other" exist
// beside the system database, so that a test can spread objects over two databases.
class ScriptedLocks : public ObjectsFixture {
protected:
    ScriptedLocks() { lockHost = fnmLocalHostName(); }
    void SetUp() override {
        // The scripted server goes in before the base fixture boots and comes out after the base
        // has torn down, so both phases run with the local connection in place.
        server.reset(new fvtest::ScopedLocalLockServer());
        ASSERT_NO_FATAL_FAILURE(ObjectsFixture::SetUp());
        ASSERT_NO_FATAL_FAILURE(makeDatabase(3, "three"));
        // The OID of the container object also yields the container's number: its oc word is what
        // create(3, other) and the container entries use.
        otherObject = newContainer(3, "other");
        other = otherObject.oc;
        ASSERT_NE(other, 0) << errors();
    }
    void TearDown() override {
        ObjectsFixture::TearDown();
        server.reset();
    }

    // Commits what SetUp and the test made and begins the next
    // transaction at the lock server.
    void beginLocked() {
        // Set before the commit because commit() also begins the next transaction, and that one
        // has to start with locking on.
        locking = true;
        ASSERT_NO_FATAL_FAILURE(commit());
        fsmSetLockReqCtrl(30);
    }

    // The object-lock requests since the last clear(): lock and unlock
    // requests whose entries name pages or containers of the FD.
    std::vector<Request> requests() const {
        // Reduces the recorded calls to what the object manager asked for, in the order received.
        // End-of-index locks carry a resource id as their first word instead of the FD number, so
        // their test reads calls() directly.
        std::vector<Request> out;
        for (const fvtest::LockCall &c : server->calls().all()) {
            // The storage manager's own container locks go one by one.
            const bool lock = c.type == fnmDizMsgLsLock2;
            if (!lock && c.type != fnmDizMsgLsUnlock2) continue;
            Request r{lock, c.wait, {}};
            for (const flmReqEntry &e : c.entries) {
                if (e.resource.level != fomLockLevel || e.resource.ids[0] != om->fdNumber) continue;
                r.entries.push_back({e.resource.ids[1], e.resource.ids[2], e.resource.ids[3],
                                     e.resource.ids[4], e.mode});
            }
            // A request whose entries were all filtered out is dropped, so the size of the result
            // counts object-lock requests alone.
            if (!r.entries.empty()) out.push_back(r);
        }
        return out;
    }
    void clear() { server->calls().clear(); }
    // Opens the objects' containers for update, so that the storage
    // manager's container locks are taken before a test looks.
    void openForUpdate(std::initializer_list<fsmOID> oids) {
        for (const fsmOID &o : oids) {
            fomHandle h = closedHandle(o);
            ASSERT_EQ(fomOpenObj2(&h, fomOpenUpdate, om), fomSuccess) << errors();
            fomCloseObj(&h, 0, om);
        }
    }
    static std::string dump(const std::vector<Request> &r) {
        std::ostringstream out;
        for (const Request &q : r) {
            out << (q.lock ? "lock" : "unlock") << " w" << q.wait << ":";
            for (const Entry &e : q.entries) out << " " << e;
            out << "\n";
        }
        return out.str();
    }

    // Runs fomExplList from an opened start object and returns the closure in list order, with the
    // start object first. The checks are EXPECT because ASSERT cannot be used in a function that
    // returns a value.
    std::vector<std::string> closure(int mode, const fsmOID &start) {
        fomHandle h = closedHandle(start);
        EXPECT_EQ(fomOpenObj2(&h, fomOpenRead, om), fomSuccess);
        // Null and zero to begin with, so that a failing call which sets neither leaves an empty
        // result and nothing to free.
        fsmOID *list = nullptr;
        uint32_t count = 0;
        EXPECT_EQ(fomExplList(mode, &h, &list, &count), fomSuccess) << errors();
        std::vector<std::string> out;
        for (uint32_t i = 0; i < count; ++i) out.push_back(text(list[i]));
        // The list belongs to the caller; its OIDs have been turned into strings by now.
        if (list != nullptr) fosFree(list);
        fomCloseObj(&h, 0, om);
        return out;
    }


    std::unique_ptr<fvtest::ScopedLocalLockServer> server;
    uint16_t other = 0;
    fsmOID otherObject{};  // the container object of other
};

TEST_F(ScriptedLocks, WithLockingOffNothingReachesTheLockServer) {
    const fsmOID a = create();
    ASSERT_NO_FATAL_FAILURE(beginLocked());
    clear();
    // Switched off after beginLocked(), so the transaction is one that would otherwise send these
    // requests.
    fomNoLock();
    const fomHandle h = closedHandle(a);
    EXPECT_EQ(fomLockObj(&h, flmX), fomSuccess);
    EXPECT_EQ(fomLockConditional(&a, 2), 0);
    EXPECT_EQ(fomLockUnconditional(&a, 1), 0);
    EXPECT_EQ(fomUnlockObj(&h), fomSuccess);
    EXPECT_EQ(fomPLockObj(&h, flmX), fomSuccess);
    // Counts the raw calls rather than requests(), so a stray message of another type would fail
    // the test too.
    EXPECT_EQ(server->calls().size(), 0u);
    fomLock();
}

// An object lock names the object's page and leaves out the slot, so objects on one page share a
// lock. A container lock has the same form with page 0.
TEST_F(ScriptedLocks, ObjectAndContainerLocksNameThePageAndTheContainer) {
    const fsmOID a = create();
    const fsmOID b = create(3, other);
    ASSERT_NO_FATAL_FAILURE(beginLocked());
    // Open so that only the object manager's requests follow.
    fomHandle open = closedHandle(b);
    ASSERT_EQ(fomOpenObj2(&open, fomOpenRead, om), fomSuccess);
    clear();
    const fomHandle ha = closedHandle(a);
    EXPECT_EQ(fomLockObj(&ha, flmX), fomSuccess) << errors();
    EXPECT_EQ(fomLockNObj(&open, flmS), fomSuccess) << errors();
    EXPECT_EQ(fomUnlockObj(&ha), fomSuccess) << errors();
    const fomHandle cobj = closedHandle(otherObject);
    EXPECT_EQ(fomLockCObj(&cobj, flmC), fomSuccess) << errors();
    EXPECT_EQ(fomUnlockCObj(&cobj), fomSuccess) << errors();
    fomCloseObj(&open, 0, om);

    const std::vector<Request> r = requests();
    ASSERT_EQ(r.size(), 5u) << dump(r);
    // Releases carry flmX whatever mode was taken: the container is locked in flmC here and
    // released with flmX in the entry.
    const std::vector<std::pair<bool, Entry>> want = {{true, {kSysDb, a.oc, a.page, 0, flmX}},
                                                      {true, {3, b.oc, b.page, 0, flmS}},
                                                      {false, {kSysDb, a.oc, a.page, 0, flmX}},
                                                      {true, {3, other, 0, 0, flmC}},
                                                      {false, {3, other, 0, 0, flmX}}};
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(r[i].lock, want[i].first) << i;
        // Fatal, because the next line reads entries[0].
        ASSERT_EQ(r[i].entries.size(), 1u) << i;
        EXPECT_EQ(r[i].entries[0], want[i].second) << i;
        if (r[i].lock) {
            EXPECT_EQ(r[i].wait, 30u) << i;
        }
    }
}

// The conditional form sends wait 0, the unconditional one the 30 set by beginLocked(). With
// mrowMode 0, mode 2 becomes flmC and mode 1 becomes flmR. With mrowMode 1, mode 1 becomes flmS,
// and mode 3 under mrowMode 2 gives flmS as well.
TEST_F(ScriptedLocks, ConditionalAndUnconditionalLocksChooseModeAndWait) {
    const fsmOID a = create();
    ASSERT_NO_FATAL_FAILURE(beginLocked());
    struct Case {
        bool conditional;
        int mode;
        uint32_t mrow;
        uint32_t lockMode, wait;
    };
    const Case cases[] = {{true, 2, 0, flmC, 0},   {true, 1, 0, flmR, 0}, {false, 2, 0, flmC, 30},
                          {false, 1, 0, flmR, 30}, {true, 1, 1, flmS, 0}, {false, 3, 2, flmS, 30}};
    for (const Case &c : cases) {
        om->mrowMode = c.mrow;
        // Cleared for each case, so that the single request expected below is this case's own. The
        // object is still locked from the case before, and a request is sent all the same.
        clear();
        EXPECT_EQ(c.conditional ? fomLockConditional(&a, c.mode) : fomLockUnconditional(&a, c.mode),
                  0);
        const std::vector<Request> r = requests();
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0].wait, c.wait) << c.conditional << c.mode;
        EXPECT_EQ(r[0].entries[0].mode, c.lockMode) << c.conditional << c.mode << c.mrow;
    }
    // Back to the value the first cases use, so the teardown does not run under the last case's
    // setting.
    om->mrowMode = 0;
}

// A lock by identifier has no handle to go by, so it opens the database itself. flmX and flmC open
// it for update, flmR for reading.
TEST_F(ScriptedLocks, LockByIdentifierOpensAnUnopenedDatabaseForTheModesThatChange) {
    const fsmOID b = create(3, other);
    const struct {
        int lockMode;
        uint8_t dbMode;
    } cases[] = {{flmX, fomDBModeUpdate}, {flmC, fomDBModeUpdate}, {flmR, fomDBModeRead}};
    for (const auto &c : cases) {
        // The commit in each round leaves database 3 unopened again; without it the second case
        // would find the mode of the first.
        ASSERT_NO_FATAL_FAILURE(beginLocked());
        fomDBEntry *e = nullptr;
        // Guards the premise: were the database open already, the mode checked below would say
        // nothing about the lock call.
        ASSERT_NE(fomDBOpened(3, &e), fomSuccess) << "database 3 open before the lock";
        EXPECT_EQ(fomLockObjByID(&b, c.lockMode, 0), 0) << errors();
        ASSERT_EQ(fomDBOpened(3, &e), fomSuccess) << c.lockMode;
        EXPECT_EQ(e->mode, c.dbMode) << c.lockMode;
    }
}

// The end-of-index resource {resource id, database, container} is locked
// in the kind's mode at the partition's lock server and released in mode 7.
TEST_F(ScriptedLocks, EndOfIndexLocksEveryPartitionInTheKindsMode) {
    ASSERT_NO_FATAL_FAILURE(beginLocked());
    clear();
    // Database in the low 16 bits, container in the high 16: container 5 of database 3 packs to
    // 0x00050003.
    const uint32_t packed = 3u | (uint32_t(other) << 16);
    // Kind 2 is expected to lock in flmC, and kind 1 on the next line in flmR.
    EXPECT_EQ(fomEOFIndexLock(77, packed, nullptr, 2), 0);
    EXPECT_EQ(fomEOFIndexLock(78, packed, nullptr, 1), 0);
    EXPECT_EQ(fomEOFIndexUnlock(77, packed), 0);
    struct Seen {
        bool lock;
        uint32_t resourceId, db, container, mode;
    };
    std::vector<Seen> seen;
    for (const fvtest::LockCall &c : server->calls().all()) {
        for (const flmReqEntry &e : c.entries) {
            // The made-up resource ids 77 and 78 pick these entries out from other locks of the
            // transaction.
            if (e.resource.ids[0] != 77 && e.resource.ids[0] != 78) continue;
            EXPECT_EQ(e.resource.level, 2u);
            seen.push_back({c.type == fnmDizMsgLsLock2, e.resource.ids[0], e.resource.ids[1],
                            e.resource.ids[2], e.mode});
        }
    }
    // Three calls, three entries. This is fatal because the lines below index seen[0] to seen[2].
    ASSERT_EQ(seen.size(), 3u) << errors();
    EXPECT_TRUE(seen[0].lock);
    EXPECT_EQ(seen[0].mode, uint32_t(flmC));
    EXPECT_EQ(seen[1].resourceId, 78u);
    EXPECT_EQ(seen[1].mode, uint32_t(flmR));
    EXPECT_FALSE(seen[2].lock);
    EXPECT_EQ(seen[2].resourceId, 77u);
    EXPECT_EQ(seen[2].mode, uint32_t(flmX));
    for (const Seen &l : seen) {
        EXPECT_EQ(l.db, 3u);
        EXPECT_EQ(l.container, other);
    }
}

// The two calls that take an OID hand the server's result code back and signal nothing. The two
// that take a handle return fomFailure and signal once.
TEST_F(ScriptedLocks, RefusalIsAnAnswerForConditionalLocksAndOneSignalForTheOthers) {
    const fsmOID a = create();
    ASSERT_NO_FATAL_FAILURE(beginLocked());
    // Opened while the server still grants everything, so the container locks are held before
    // refusals begin.
    openForUpdate({a});
    // The server refuses every page lock.
    server->setAnswer([](uint32_t type, const void *request, void *reply) {
        const auto *q = static_cast<const flmProtLockArg *>(request);
        // The type is tested first because the request has this layout for lock messages, and the
        // count before entries[0] is read. ids[3] is the page word: container locks have 0 there
        // and fall through to the default answer.
        if (type == fnmDizMsgLsLock2 && q->count == 1 && q->entries[0].resource.ids[3] != 0) {
            static_cast<flmStat *>(reply)->result = flmRcCannotGrant;
            return fvtest::LockAction::Reply;
        }
        return fvtest::defaultLockAnswer(type, request, reply);
    });
    signalled().clear();
    EXPECT_EQ(fomLockConditional(&a, 2), int(flmRcCannotGrant));
    EXPECT_EQ(fomLockUnconditional(&a, 1), int(flmRcCannotGrant));
    EXPECT_TRUE(signalled().empty()) << errors();
    const fomHandle h = closedHandle(a);
    EXPECT_EQ(fomLockObj(&h, flmX), fomFailure);
    ASSERT_EQ(signalled().size(), 1u) << errors();
    EXPECT_EQ(signalled()[0].number, 3001u);
    // Emptied so that the count after fomLockNObj is not added to the signal from fomLockObj.
    signalled().clear();
    EXPECT_EQ(fomLockNObj(&h, flmX), fomFailure);
    EXPECT_EQ(signalled().size(), 1u) << errors();
    // Granting again before TearDown, so that later page locks are not refused.
    server->setAnswer(fvtest::defaultLockAnswer);
}

// ---- Propagation ----------------------------------------------------------------------------

TEST_F(ScriptedLocks, WithoutPropagatingEntriesOnePageLockIsSent) {
    // B lies in the other database, so a link followed by mistake would show up as a second
    // request.
    const fsmOID a = create(), b = create(3, other);
    // The association's ends are not flagged to propagate.
    link(a, kLockDel & ~kEndFlags, b);
    ASSERT_NO_FATAL_FAILURE(beginLocked());
    fomHandle h = closedHandle(a);
    ASSERT_EQ(fomOpenObj2(&h, fomOpenUpdate, om), fomSuccess);
    clear();
    EXPECT_EQ(fomPLockObj(&h, flmX), fomSuccess) << errors();
    const std::vector<Request> r = requests();
    ASSERT_EQ(r.size(), 1u) << dump(r);
    EXPECT_EQ(r[0].entries, (std::vector<Entry>{{kSysDb, a.oc, a.page, 0, flmX}}));
    // The handle stays the caller's.
    EXPECT_EQ(h.kind, 0);
    // Closing succeeds, which shows that the lock call left the handle open.
    EXPECT_EQ(fomCloseObj(&h, 0, om), fomSuccess);
}

// The closure is found in link order, B, A, C, but sent sorted: A in database 1 first, then B and
// C in database 3. Overlapping closures therefore ask for the databases they share in the same
// order.
TEST_F(ScriptedLocks, ClosureIsSentOncePerDatabaseInAscendingOrder) {
    // B (database 3) - A (database 1) - C (database 3, another container).
    const fsmOID b = create(3, fomDefaultContainer), a = create(), c = create(3, other);
    link(b, kLockDel, a);
    link(a, kLockOnly, c);
    ASSERT_NO_FATAL_FAILURE(beginLocked());
    openForUpdate({a, b, c});
    EXPECT_EQ(closure(fomPropLock, b), (std::vector<std::string>{text(b), text(a), text(c)}));
    // Without waiting: one request per database.
    fsmSetLockReqCtrl(0);
    clear();
    const fomHandle hb = closedHandle(b);
    EXPECT_EQ(fomPLockObj(&hb, flmX), fomSuccess) << errors();
    EXPECT_EQ(fomPUnlockObj(&hb), fomSuccess) << errors();
    std::vector<Request> r = requests();
    // Two lock requests, one for each database, then two releases in the same database order.
    ASSERT_EQ(r.size(), 4u) << dump(r);
    const Entry ea{kSysDb, a.oc, a.page, 0, flmX}, eb{3, b.oc, b.page, 0, flmX},
        ec{3, c.oc, c.page, 0, flmX};
    EXPECT_TRUE(r[0].lock && r[1].lock);
    EXPECT_EQ(r[0].entries, (std::vector<Entry>{ea}));
    EXPECT_EQ(r[1].entries, (std::vector<Entry>{eb, ec}));
    EXPECT_EQ(r[0].wait, 0u);
    // The release: the same runs, mode 3 in the entries.
    auto released = [](Entry e) {
        e.mode = flmS;
        return e;
    };
    EXPECT_FALSE(r[2].lock || r[3].lock);
    EXPECT_EQ(r[2].entries, (std::vector<Entry>{released(ea)}));
    EXPECT_EQ(r[3].entries, (std::vector<Entry>{released(eb), released(ec)}));

    // Waiting: a lock server waits only for single-entry requests, so a
    // run goes entry by entry, still database by database.
    fsmSetLockReqCtrl(30);
    clear();
    EXPECT_EQ(fomPLockObj(&hb, flmX), fomSuccess) << errors();
    r = requests();
    // The same closure now makes three requests instead of two, since B and C no longer share one.
    ASSERT_EQ(r.size(), 3u) << dump(r);
    const Entry order[] = {ea, eb, ec};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(r[i].entries, (std::vector<Entry>{order[i]})) << i;
        EXPECT_EQ(r[i].wait, 30u) << i;
    }
}

// From A in lock mode: the one-way link leads to B, B's link back to A adds nothing, the lock-only
// link adds C, and the walk stops at the delete-only link to D. In delete mode the lock-only link
// ends the walk at B, while from C it leads to D. E is reached in neither mode.
TEST_F(ScriptedLocks, ClosureFollowsOnlyTheModesAssociationsAndEachObjectOnce) {
    const fsmOID a = create(), b = create(), c = create(), d = create(), e = create();
    // A cycle of one-way links A -> B -> A, and two-way links whose both
    // ends lead back.
    link(a, kOneWay, b);
    link(b, kOneWay, a);
    link(b, kLockOnly, c);
    link(c, kDelOnly, d);
    link(a, kQuiet, e);
    ASSERT_NO_FATAL_FAILURE(beginLocked());
    EXPECT_EQ(closure(fomPropLock, a), (std::vector<std::string>{text(a), text(b), text(c)}));
    EXPECT_EQ(closure(fomPropDelete, a), (std::vector<std::string>{text(a), text(b)}));
    EXPECT_EQ(closure(fomPropDelete, c), (std::vector<std::string>{text(c), text(d)}));
}

TEST_F(ScriptedLocks, InlineMembersBringTheirTargetsIn) {
    const fsmOID i = create(kSysDb, fomDefaultContainer, kInline);
    // The targets are spread on purpose: far is in container "other" of database 3, near1 and
    // near2 are beside the object in the system database, and near3 is in the default container of
    // database 3.
    const fsmOID far = create(3, other), near1 = create(), near2 = create(), near3 = create(3);
    {
        fomHandle h = closedHandle(i);
        ASSERT_EQ(fomOpenObj2(&h, fomOpenUpdate, om), fomSuccess);
        // The shape gives the offset of each member within the object's bytes; the associations
        // below are made at those places.
        const ftmEntry *shape = ftmFindEntry(kInline);
        uint8_t *bytes = static_cast<uint8_t *>(h.data);
        const fomHandle tFar = closedHandle(far), tNear1 = closedHandle(near1),
                        tNear2 = closedHandle(near2), tNear3 = closedHandle(near3);
        EXPECT_EQ(fomEAssocObj(kInLong, bytes, bytes + shape->aligns[inLong].offset, &tFar,
                               fomRelLongOneNone),
                  fomSuccess)
            << errors();
        EXPECT_EQ(fomEAssocObj(kInShort, bytes, bytes + shape->aligns[inShort].offset, &tNear1,
                               fomRelShortOneNone),
                  fomSuccess)
            << errors();
        fomVCB *many;
        // For the to-many member the opened object holds a pointer to its array's control block.
        // It is copied out with memcpy, which asks nothing about the alignment of the bytes.
        memcpy(&many, bytes + shape->aligns[inMany].offset, sizeof many);
        for (const fomHandle *t : {&tNear2, &tNear3})
            EXPECT_EQ(fomIAssocObj(kInMany, many, t, fomRelLongManyNone), fomSuccess) << errors();
        fomCloseObj(&h, 0, om);
    }
    ASSERT_NO_FATAL_FAILURE(beginLocked());
    const std::vector<std::string> got = closure(fomPropLock, i);
    // Compared as sets, because the order in which the members are visited is not part of the
    // rule; only the start object's place is checked, on the next lines.
    EXPECT_EQ(std::set<std::string>(got.begin(), got.end()),
              (std::set<std::string>{text(i), text(far), text(near1), text(near2), text(near3)}));
    EXPECT_EQ(got.front(), text(i));
    // Deletes do not follow these members.
    EXPECT_EQ(closure(fomPropDelete, i), (std::vector<std::string>{text(i)}));
}

TEST_F(ScriptedLocks, ContainerObjectBringsInTheTargetsOfItsObjectsOnlyWhenTheyLeaveIt) {
    // Container "other" of database 3: x links one way to an object of
    // database 1 (information word 3). A container of database 1 whose objects link
    // only among themselves keeps word 0.
    const fsmOID x = create(3, other), target = create();
    // The closure of the container object holds the target but not X, which lies inside the
    // container being locked.
    link(x, kOneWay, target);
    const fsmOID cClosed = newContainer(kSysDb, "closed");
    const uint16_t closed = cClosed.oc;
    ASSERT_NE(closed, 0);
    const fsmOID y = create(kSysDb, closed), z = create(kSysDb, closed);
    // Both ends lie in the same container, so although the link propagates locks, the closure is
    // the container object alone.
    link(y, kLockOnly, z);
    const fsmOID cx = otherObject;
    ASSERT_NO_FATAL_FAILURE(beginLocked());
    EXPECT_EQ(closure(fomPropLock, cx), (std::vector<std::string>{text(cx), text(target)}));
    EXPECT_EQ(closure(fomPropLock, cClosed), (std::vector<std::string>{text(cClosed)}));
}

// A container object in the closure is sent as a container entry, page 0, in the mode the caller
// asked for: flmC when reached from A, flmX when locked directly.
TEST_F(ScriptedLocks, PropagatingLockThatReachesAContainerObjectLocksTheContainer) {
    const fsmOID a = create();
    const fsmOID cx = otherObject;
    link(a, kLockOnly, cx);
    ASSERT_NO_FATAL_FAILURE(beginLocked());
    openForUpdate({a, cx});
    clear();
    // Reached through a propagating link, and locked directly.
    const fomHandle ha = closedHandle(a), hc = closedHandle(cx);
    EXPECT_EQ(fomPLockObj(&ha, flmC), fomSuccess) << errors();
    EXPECT_EQ(fomPLockObj(&hc, flmX), fomSuccess) << errors();
    const std::vector<Request> r = requests();
    // Two requests from the first call, one for each database, and one from the second, which does
    // not ask for A again.
    ASSERT_EQ(r.size(), 3u) << dump(r);
    EXPECT_EQ(r[0].entries, (std::vector<Entry>{{kSysDb, a.oc, a.page, 0, flmC}}));
    EXPECT_EQ(r[1].entries, (std::vector<Entry>{{3, other, 0, 0, flmC}}));
    EXPECT_EQ(r[2].entries, (std::vector<Entry>{{3, other, 0, 0, flmX}}));
    for (const Request &q : r) EXPECT_TRUE(q.lock);
}

// ---- Propagating deletes ------------------------------------------------------------------------

using PropagatingDelete = ObjectsFixture;

// A leads to B by a delete-only link and B to C by one that carries both modes, so all three go. D
// hangs on a lock-only link and stays.
TEST_F(PropagatingDelete, DeletesTheDeleteClosureAndNothingElse) {
    const fsmOID a = create(), b = create(), c = create(), d = create();
    link(a, kDelOnly, b);
    link(b, kLockDel, c);
    link(a, kLockOnly, d);
    ASSERT_NO_FATAL_FAILURE(commit());
    fomHandle h = closedHandle(a);
    EXPECT_EQ(fomPDelObj(&h, nullptr, nullptr, om), fomSuccess) << errors();
    // The caller's handle is left without data, as its object no longer exists.
    EXPECT_EQ(h.kind, 0);
    EXPECT_EQ(h.data, nullptr);
    EXPECT_FALSE(exists(a));
    EXPECT_FALSE(exists(b));
    EXPECT_FALSE(exists(c));
    EXPECT_TRUE(exists(d));
    // D lost its link to A with A.
    fomHandle hd = closedHandle(d);
    ASSERT_EQ(fomOpenObj2(&hd, fomOpenRead, om), fomSuccess);
    fomVCB *array = fomVcbN(hd.ocb, 0);
    // The array may keep its length after a removal: a cleared entry stays as a hole with number
    // 0, so the loop accepts holes and fails on any live entry.
    for (uint32_t i = 0; i < fomAssocCount(array); ++i) {
        uint32_t n;
        fsmOID t;
        fomAssocEntryAt(array, i, &n, &t);
        EXPECT_EQ(n, 0u) << text(t);
    }
    fomCloseObj(&hd, 0, om);
}

TEST_F(PropagatingDelete, ObjectAlreadyGoneWithItsContainerIsPassedOverSilently) {
    // A reaches the container object of "doomed" and B inside it: deleting
    // the container object deletes the container, and with it B.
    const fsmOID cd = newContainer(kSysDb, "doomed");
    const uint16_t doomed = cd.oc;
    ASSERT_NE(doomed, 0);
    const fsmOID a = create(), b = create(kSysDb, doomed);
    link(a, kDelOnly, cd);
    link(a, kDelOnly, b);
    ASSERT_NO_FATAL_FAILURE(commit());
    // Signals from the set-up are dropped, so the check after the delete covers fomPDelObj alone.
    signalled().clear();
    fomHandle h = closedHandle(a);
    EXPECT_EQ(fomPDelObj(&h, nullptr, nullptr, om), fomSuccess) << errors();
    EXPECT_TRUE(signalled().empty()) << errors();
    EXPECT_FALSE(exists(a));
    // The container itself is gone, and this check covers B as well, since B lived inside it.
    EXPECT_NE(fomOCExists(kSysDb, doomed), fomSuccess);
}

}  // namespace
