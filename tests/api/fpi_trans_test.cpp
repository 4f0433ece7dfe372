// Transactions through fvTrans on a booted federation (tests/support's
// SystemDatabase, whose own transaction is committed first): refusals that
// change nothing, the handles at every end of a transaction, the
// destructor, the lock wait of start, a commit that fails.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "api_fixture.h"
#include "faulty_files.h"
#include "fvtest.h"
#include "sysdb_fixture.h"
#include "objects/fom_ocb.h"
#include "objects/fom_oc.h"
#include "storage/containers/fsm_filedesc.h"
#include "storage/io/fsm_ctrl.h"
#include "storage/objects/fsm_tidy.h"
#include "transactions/fsm_lock.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr uint32_t kTypeX = 1810061;

class XObj : public fvObj {
public:
    static const uint32_t fpiTypeN = kTypeX;
    fpiPersistentNewForms(kTypeX)
    explicit XObj(int32_t v) : value(v) {}
    explicit XObj(fvInternalObj tag) : fvObj(tag) {}
    int fvIsKindOf(unsigned int t) const override { return t == kTypeX || fvObj::fvIsKindOf(t); }
    unsigned int fvGetTypeN() const override { return kTypeX; }
    int32_t value;
};

void declareClass() {
    static const bool once = [] {
        complete(kTypeX, {base(ftmFindEntry(fpiTypeObj)), rec(ftmAtInt32)});
        const XObj x(fvcInternalObj);
        ftmStealVtbls(kTypeX, &x);
        return true;
    }();
    (void)once;
}

class Transactions : public SystemDatabase {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(SystemDatabase::SetUp());
        declareClass();
        fciSetIsSMInit(1);
        // The fixture's own transaction ends: every transaction of a test
        // is an fvTrans's.
        releaseObjects();
        fsmSetAllowOpenCatalogsAtCommit(1);
        ASSERT_EQ(fomCommitTran(0, 0), fomSuccess) << errors();
        database.setNumber(kSysDb);
        signalled().clear();
    }

    std::vector<uint32_t> numbers() const {
        std::vector<uint32_t> n;
        for (const auto &s : signalled()) n.push_back(s.number);
        return n;
    }

    // Starts t and opens the federation in the transaction's mode, as the
    // federation handle's open does.
    void begin(fvTrans &t, fvMode mode = fvcUpdate) {
        ASSERT_EQ(t.start(mode), 1) << errors();
        uint32_t fd = 0;
        ASSERT_EQ(fomGetFDID(nullptr, bootFile.c_str(), &fd,
                             mode == fvcUpdate ? fomDBModeUpdate : fomDBModeRead, nullptr),
                  fomSuccess)
            << errors();
        fsmSetAllowOpenCatalogsAtCommit(1);
    }

    // A committed object of value v; its identifier.
    fvId committedObject(int32_t v) {
        fvTrans t;
        begin(t);
        fvId id;
        {
            XObj *x = new (database) XObj(v);
            EXPECT_TRUE(fpiIsStorePers(x)) << errors();
            id = x->fvThisId();
            const fpiHandle<XObj> owner(x);  // gives the open reference back
        }
        EXPECT_EQ(t.commit(), 1) << errors();
        return id;
    }

    // The value of the object in a read transaction of its own, or -1
    // when it cannot be opened.
    int32_t valueOf(const fvId &id) {
        fvTrans t;
        begin(t, fvcRead);
        fpiHandle<XObj> h(id);
        int32_t v = -1;
        {
            fpiNullHandlerScope quiet;
            if (h.open(fvcRead)) v = h->value;
        }
        EXPECT_EQ(t.commit(), 1) << errors();
        return v;
    }

    fpiHandle<fvDBObj> database;
};

// ---- Refusals -------------------------------------------------------------------------------

TEST_F(Transactions, EndingATransactionThatIsNotActiveIsRefusedWithItsNumber) {
    fvTrans t;
    const struct {
        const char *what;
        int (*call)(fvTrans &);
        uint32_t error;
    } cases[] = {
        {"commit", [](fvTrans &x) { return x.commit(); }, 13},
        {"commitAndHold", [](fvTrans &x) { return x.commitAndHold(); }, 14},
        {"abort", [](fvTrans &x) { return x.abort(); }, 12},
        {"prepare", [](fvTrans &x) { return x.prepare(nullptr); }, 13},
    };
    for (const auto &c : cases) {
        signalled().clear();
        EXPECT_EQ(c.call(t), 0) << c.what;
        EXPECT_THAT(numbers(), ElementsAre(c.error)) << c.what;
        EXPECT_EQ(t.state, fpiTransNone) << c.what;
        EXPECT_EQ(t.omTranId, 0u) << c.what;
    }
    EXPECT_FALSE(fomIsTransActive());
    // The session's shortcuts find no default transaction: nothing to do.
    EXPECT_EQ(fvCommit(), 1);
    EXPECT_EQ(fvCommitAndHold(), 1);
    EXPECT_EQ(fvAbort(), 1);
    EXPECT_THAT(numbers(), ElementsAre(13));
}

TEST_F(Transactions, StartingTwiceGives2AndError11AndKeepsTheTransaction) {
    fvTrans t;
    ASSERT_NO_FATAL_FAILURE(begin(t));
    const int32_t running = t.getInternalId();
    ASSERT_NE(running, 0);
    ASSERT_NE(running, -1);
    EXPECT_EQ(t.start(fvcUpdate), 2);
    EXPECT_THAT(numbers(), ElementsAre(11));
    EXPECT_EQ(t.state, fpiTransActive);
    EXPECT_EQ(t.getInternalId(), running);
    // A second object cannot begin the session's one transaction either.
    signalled().clear();
    fvTrans other;
    EXPECT_EQ(other.start(fvcUpdate), 0);
    EXPECT_THAT(numbers(), ElementsAre(2104));
    EXPECT_EQ(other.omTranId, 0u);
    EXPECT_EQ(t.commit(), 1) << errors();
}

TEST_F(Transactions, AGlobalTransactionIsEndedOnlyThroughItsManager) {
    fvTrans t;
    ASSERT_NO_FATAL_FAILURE(begin(t));
    const fvId id = (new (database) XObj(4))->fvThisId();
    t.global = 1;
    for (auto end :
         {+[](fvTrans &x) { return x.commit(); }, +[](fvTrans &x) { return x.commitAndHold(); },
          +[](fvTrans &x) { return x.prepare(nullptr); }}) {
        signalled().clear();
        EXPECT_EQ(end(t), 0);
        EXPECT_THAT(numbers(), ElementsAre(15));
        EXPECT_EQ(t.state, fpiTransActive);
        EXPECT_TRUE(fomIsTransActive());
    }
    // An active one may still be aborted, and the abort undoes it.
    EXPECT_EQ(t.abort(), 1) << errors();
    EXPECT_EQ(valueOf(id), -1);
    // A new start is refused while the flag is set.
    signalled().clear();
    EXPECT_EQ(t.start(fvcUpdate), 0);
    EXPECT_THAT(numbers(), ElementsAre(15));
    EXPECT_FALSE(fomIsTransActive());
}

// ---- Handles at the end of a transaction ----------------------------------------------------

TEST_F(Transactions, CommitTurnsOpenHandlesIntoIdentifiersOfTheNextTransaction) {
    fvTrans t;
    ASSERT_NO_FATAL_FAILURE(begin(t));
    XObj *x = new (database) XObj(5);
    fpiHandle<XObj> h(x);
    ASSERT_TRUE(h.isOpen());
    const fvId id = x->fvThisId();
    ASSERT_EQ(t.commit(), 1) << errors();
    EXPECT_EQ(t.state, fpiTransCommitted);
    EXPECT_EQ(t.omTranId, 0u);
    EXPECT_FALSE(t.isActive());
    EXPECT_EQ(h.kind(), fpiKindId);
    EXPECT_TRUE(h.id() == id);

    ASSERT_NO_FATAL_FAILURE(begin(t, fvcRead));
    ASSERT_NE(*h, nullptr) << errors();
    EXPECT_EQ(h->value, 5);
    EXPECT_EQ(t.commit(), 1);
}

// A handle that still holds the creation's open reference at commit, made
// in every way a creation reaches a handle, names the object in the next
// transaction: dereferenced it reopens the object, and it opens for read
// and for update.
TEST_F(Transactions, AHandleHoldingACreationAtCommitIsUsableInTheNextTransaction) {
    fvTrans t;
    ASSERT_NO_FATAL_FAILURE(begin(t));
    fpiHandle<fvContObj> container = new ("box", 1, 0, 0, database) fvContObj;  // hashed: keys
    ASSERT_TRUE(container.isOpen()) << errors();
    const struct {
        const char *label;
        std::function<void(fpiHandle<XObj> &, int32_t)> make;
    } ways[] = {
        {"constructed from the new object",
         [&](fpiHandle<XObj> &h, int32_t v) { h = fpiHandle<XObj>(new (container) XObj(v)); }},
        {"assigned the new object",
         [&](fpiHandle<XObj> &h, int32_t v) { h = new (container) XObj(v); }},
        {"created through the handle",
         [&](fpiHandle<XObj> &h, int32_t v) {
             ASSERT_EQ(fpiNewObjAux(kTypeX, h, container), 1) << errors();
             static_cast<XObj *>(h.h.data)->value = v;
         }},
        {"created by key through the handle",
         [&](fpiHandle<XObj> &h, int32_t v) {
             const fvKey key{fvcKeyInt32, ftmFindEntry(kTypeX)->aligns[1].offset, 4, &v};
             ASSERT_EQ(fpiNewKeyObj(kTypeX, h, container, key), 1) << errors();
             EXPECT_EQ(static_cast<XObj *>(h.h.data)->value, v);
         }},
    };
    std::vector<std::unique_ptr<fpiHandle<XObj>>> handles;
    std::vector<fvId> ids;
    int32_t value = 20;
    for (const auto &way : ways) {
        SCOPED_TRACE(way.label);
        handles.push_back(std::make_unique<fpiHandle<XObj>>());
        ASSERT_NO_FATAL_FAILURE(way.make(*handles.back(), ++value));
        ASSERT_TRUE(handles.back()->isOpen()) << errors();
        ids.push_back(handles.back()->id());
    }
    ASSERT_EQ(t.commit(), 1) << errors();

    ASSERT_NO_FATAL_FAILURE(begin(t));
    value = 20;
    for (size_t i = 0; i < handles.size(); ++i) {
        SCOPED_TRACE(ways[i].label);
        fpiHandle<XObj> &h = *handles[i];
        EXPECT_EQ(h.kind(), fpiKindId);
        EXPECT_TRUE(h.id() == ids[i]);
        XObj *again = *h;
        ASSERT_NE(again, nullptr) << errors();
        EXPECT_EQ(again->fvGetTypeN(), kTypeX);
        EXPECT_EQ(again->value, ++value);
        EXPECT_EQ(h.open(fvcRead), 1) << errors();
        EXPECT_EQ(h.open(fvcUpdate), 1) << errors();
        h->value += 100;
    }
    // The container's handle held its creation too.
    EXPECT_EQ(container.kind(), fpiKindId);
    EXPECT_EQ(container.open(fvcRead), 1) << errors();
    EXPECT_NE(*container, nullptr);
    EXPECT_THAT(numbers(), IsEmpty());
    ASSERT_EQ(t.commit(), 1) << errors();
    for (size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(valueOf(ids[i]), 121 + int32_t(i));
}

TEST_F(Transactions, CommitAndHoldKeepsOpenHandlesOpenAndTheTransactionGoingOn) {
    fvTrans t;
    ASSERT_NO_FATAL_FAILURE(begin(t));
    XObj *x = new (database) XObj(1);
    fpiHandle<XObj> h(x);
    const fvId id = x->fvThisId();
    for (fvDowngradeMode downgrade : {fvcNoDowngrade, fvcDowngrade}) {
        ASSERT_EQ(t.commitAndHold(downgrade), 1) << errors();
        EXPECT_EQ(t.state, fpiTransHeld);
        EXPECT_TRUE(t.isActive());
        EXPECT_NE(t.omTranId, 0u);  // still open in the object manager
        EXPECT_TRUE(h.isOpen());
        EXPECT_EQ(static_cast<XObj *>(*h), x);
        EXPECT_EQ(h->value, 1);
    }
    // The held transaction is durable already: another process reads it.
    auto child = fvtest::runInChild([&] {
        if (int step = bootInNewProcess(fomDBModeRead)) _exit(step);
        fpiHandle<XObj> seen(id);
        _exit(seen.open(fvcRead) && seen->value == 1 ? 0 : 9);
    });
    EXPECT_EQ(child.exitStatus, 0) << child.err;
    // The commit that follows ends it, handles turned into identifiers.
    ASSERT_EQ(t.commit(), 1) << errors();
    EXPECT_FALSE(fomIsTransActive());
    EXPECT_EQ(h.kind(), fpiKindId);
    EXPECT_EQ(valueOf(id), 1);
}

TEST_F(Transactions, AbortKeepsHandlesAsIdentifiersOrClearsAllButMarks) {
    const fvId id = committedObject(8);
    for (fvHandleMode mode : {fvcKeepHandles, fvcClearHandles}) {
        SCOPED_TRACE(mode);
        fvTrans t;
        ASSERT_NO_FATAL_FAILURE(begin(t));
        fpiHandle<XObj> open(id);
        ASSERT_TRUE(open.open(fvcUpdate)) << errors();
        open->value = 99;  // undone by the abort
        fpiHandle<fvObj> byId;
        byId = fpiHandle<fvObj>(id);  // a copy links the handle
        ASSERT_TRUE(byId.isLinked());
        fpiHandle<fvObj> *mark = fvSetMark();
        ASSERT_EQ(t.abort(mode), 1) << errors();
        EXPECT_EQ(t.state, fpiTransAborted);
        EXPECT_EQ(t.omTranId, 0u);
        EXPECT_FALSE(fomIsTransActive());
        EXPECT_TRUE(fpiIsMark(mark));
        if (mode == fvcKeepHandles) {
            EXPECT_EQ(open.kind(), fpiKindId);
            EXPECT_TRUE(open.id() == id);
            EXPECT_TRUE(byId.id() == id);
            // Usable in the next transaction, with the value from before.
            ASSERT_NO_FATAL_FAILURE(begin(t, fvcRead));
            ASSERT_NE(*open, nullptr) << errors();
            EXPECT_EQ(open->value, 8);
            EXPECT_EQ(t.commit(), 1);
        } else {
            EXPECT_TRUE(open.isNullHandle());
            EXPECT_TRUE(byId.isNullHandle());
            EXPECT_EQ(valueOf(id), 8);
        }
        EXPECT_EQ(fvReleaseMark(mark), 1);
    }
}

TEST_F(Transactions, DestroyingAnActiveTransactionAbortsItAndAnEndedOneDoesNothing) {
    fpiHandle<XObj> h;
    fvId made;
    {
        fvTrans t;
        ASSERT_NO_FATAL_FAILURE(begin(t));
        XObj *x = new (database) XObj(3);
        h = x;
        made = x->fvThisId();
    }
    EXPECT_FALSE(fomIsTransActive());
    EXPECT_TRUE(h.isNullHandle());
    EXPECT_EQ(valueOf(made), -1);

    // An object whose transaction ended leaves another's transaction alone.
    fvTrans running;
    {
        fvTrans ended;
        ASSERT_NO_FATAL_FAILURE(begin(ended));
        ASSERT_EQ(ended.commit(), 1);
        ASSERT_NO_FATAL_FAILURE(begin(running));
    }
    EXPECT_TRUE(running.isActive());
    EXPECT_EQ(running.commit(), 1) << errors();
}

TEST_F(Transactions, ThePreparedTransactionCommitsInItsSecondPhase) {
    fvTrans t;
    ASSERT_NO_FATAL_FAILURE(begin(t));
    XObj *x = new (database) XObj(6);
    fpiHandle<XObj> h(x);
    const fvId id = x->fvThisId();
    ASSERT_EQ(t.prepare(nullptr), 1) << errors();
    EXPECT_EQ(t.state, fpiTransPrepared);
    EXPECT_TRUE(t.isActive());
    EXPECT_EQ(h.kind(), fpiKindId);
    // Prepared twice: refused, still prepared.
    EXPECT_EQ(t.prepare(nullptr), 0);
    EXPECT_THAT(numbers(), ElementsAre(13));
    EXPECT_EQ(t.state, fpiTransPrepared);
    ASSERT_EQ(t.commit(), 1) << errors();
    EXPECT_EQ(t.state, fpiTransCommitted);
    EXPECT_EQ(valueOf(id), 6);
}

TEST_F(Transactions, AnAbandonedPreparedTransactionLeavesTheObjectFree) {
    fvTrans t;
    EXPECT_EQ(fpiAbandonTrans(&t), 1);  // nothing to abandon
    ASSERT_NO_FATAL_FAILURE(begin(t));
    new (database) XObj(2);
    // Not prepared: the object manager has nothing to give up.
    EXPECT_EQ(fpiAbandonTrans(&t), 0);
    EXPECT_EQ(t.state, fpiTransActive);
    ASSERT_EQ(t.prepare(nullptr), 1) << errors();
    EXPECT_EQ(fpiAbandonTrans(&t), 1) << errors();
    EXPECT_EQ(t.state, fpiTransNone);
    EXPECT_EQ(t.omTranId, 0u);
    EXPECT_FALSE(fomIsTransActive());
}

// ---- Lock wait and identifiers ----------------------------------------------------------------

TEST_F(Transactions, StartSetsTheLockWaitUnlessAskedToKeepIt) {
    fvSetLockWait(30);
    const struct {
        int asked;
        int stored;
    } cases[] = {{fvcKeepLockWait, 30}, {20000, fpiLockWaitForever}, {0, 0}, {14400, 14400}};
    for (const auto &c : cases) {
        fvTrans t;
        ASSERT_EQ(t.start(fvcRead, c.asked), 1) << errors();
        EXPECT_EQ(fsmLockReqCtrl(), c.stored) << c.asked;
        // Before the federation is reached there is no storage transaction.
        EXPECT_EQ(t.getID(), 0);
        EXPECT_EQ(t.getInternalId(), -1);
        EXPECT_EQ(t.commit(), 1);
    }
}

// ---- A commit that fails ----------------------------------------------------------------------

TEST_F(Transactions, AFailedCommitLeavesTheTransactionOpenAndTheDataAsBefore) {
    const fvId id = committedObject(10);
    fvTrans t;
    ASSERT_NO_FATAL_FAILURE(begin(t));
    fpiHandle<XObj> h(id);
    ASSERT_TRUE(h.open(fvcUpdate)) << errors();
    h->value = 11;
    // The boot partition's lock server is lost: the storage manager refuses
    // the commit before it writes anything.
    fsmControlDesc *primary = fsmPrimaryController();
    ASSERT_NE(primary, nullptr);
    primary->available = 0;
    EXPECT_EQ(t.commit(), 0);
    primary->available = 1;
    EXPECT_THAT(numbers(), ::testing::Contains(2519u));
    EXPECT_EQ(t.state, fpiTransActive);
    EXPECT_TRUE(t.isActive());
    EXPECT_NE(t.omTranId, 0u);
    auto child = fvtest::runInChild([&] {
        if (int step = bootInNewProcess(fomDBModeRead)) _exit(step);
        fpiHandle<XObj> seen(id);
        _exit(seen.open(fvcRead) && seen->value == 10 ? 0 : 9);
    });
    EXPECT_EQ(child.exitStatus, 0) << child.err;
    // The transaction goes on: the same change commits once it can.
    ASSERT_NE(*h, nullptr) << errors();
    EXPECT_EQ(h->value, 11);
    ASSERT_EQ(t.commit(), 1) << errors();
    EXPECT_EQ(valueOf(id), 11);
}

// ---- Aborts that start below the interface ------------------------------------------------------

bool isJournal(const std::string &path) {
    return path.size() > 4 && path.compare(path.size() - 4, 4, ".JNL") == 0;
}

// Transactions whose journal writes can be refused: the faulty files are
// in place before the first journal opens, since a journal stays open
// from one transaction to the next.
class AbortedBelow : public Transactions {
protected:
    AbortedBelow() { journal = true; }

    // Runs call with every journal write from the n-th on refused (none
    // when n is 0) while the kernel's call runs: the abort a refusal owes
    // runs as the outermost call returns and writes its journal. The
    // journal writes the call asked for.
    static int withJournalWritesRefusedFrom(int n, const std::function<void()> &call) {
        static int seen;
        seen = 0;
        fvtest::localFileFaults().failWrite = [n](const std::string &file) {
            if (!isJournal(file) || fsmGetWS()->callDepth == 0) return false;
            return ++seen >= n && n > 0;
        };
        call();
        fvtest::localFileFaults().failWrite = nullptr;
        return seen;
    }

    // In a child: starts t, opens the federation for update and the
    // container and the object the handles name in mode; 0, or the step
    // that failed (2 to 4).
    int openInTransaction(fvTrans &t, fpiHandle<fvFDObj> &fd, fpiHandle<fvContObj> &box,
                          fpiHandle<XObj> &x, fvMode mode) {
        if (t.start(fvcUpdate) != 1) return 2;
        if (fd.open(bootFile.c_str(), fvcUpdate) != 1) return 3;
        return box.open(mode) == 1 && x.open(mode) == 1 ? 0 : 4;
    }

    // In a child: the handles the kernel's own abort left, then the
    // application's abort with the handle mode; 0 or the failed step.
    static int abortedFromBelow(fvTrans &t, fvHandleMode mode,
                                std::initializer_list<const fvHandleBase *> handles) {
        if (fomIsTransActive() || t.isActive()) return 20;
        for (const fvHandleBase *h : handles)
            if (h->kind() != fpiKindId) return 21;
        if (t.abort(mode) != 1) return 22;
        for (const fvHandleBase *h : handles)
            if (mode == fvcClearHandles ? !h->isNullHandle() : h->kind() != fpiKindId) return 23;
        if (t.state != fpiTransAborted) return 24;
        // The record is taken: a second abort is refused as usual.
        if (t.abort(mode) != 0) return 25;
        return 0;
    }

    fvtest::ScopedFaultyLocalFiles faultyFiles;
};

// A container made while its journal writes are refused, from each of
// them on, with a container and an object of the database open through
// the application's handles: the creation fails, the kernel aborts the
// transaction once it has returned, and the handles are identifier
// handles, which the application's abort then clears or keeps; their
// destruction gives back nothing the abort freed, and a new process finds
// the committed state. Each attempt in a process of its own.
TEST_F(AbortedBelow, AContainerMadeWhileJournalWritesFailLeavesNoHandleOnWhatTheAbortFreed) {
    fvTrans setup;
    ASSERT_NO_FATAL_FAILURE(begin(setup));
    const fvId boxId = fpiHandle<fvContObj>(new ("box", 0, 0, 0, database) fvContObj).id();
    ASSERT_EQ(setup.commit(), 1) << errors();
    const fvId id = committedObject(7);
    // Exit codes: 0 as expected, else the step that was not.
    auto attempt = [&](int n, fvHandleMode mode) {
        return fvtest::runInChild([&] {
            fvTrans t;
            fpiHandle<fvFDObj> fd;
            fpiHandle<fvContObj> box(boxId);
            fpiHandle<XObj> x(id);
            if (const int step = openInTransaction(t, fd, box, x, fvcUpdate)) _exit(step);
            x->value = 70;
            fpiHandle<fvContObj> made;
            const int writes = withJournalWritesRefusedFrom(n, [&] {
                made = new ("made", 0, 0, 0, database) fvContObj;
            });
            if (n == 0) {
                if (!made.isOpen()) _exit(5);
                printf("%d\n", writes);
                fflush(stdout);
                _exit(t.abort() == 1 ? 0 : 6);
            }
            if (made.isOpen()) _exit(7);
            if (const int step = abortedFromBelow(t, mode, {&box, &x})) _exit(step);
            fd.nullify();
            box.nullify();
            x.nullify();
            _exit(0);
        });
    };
    const fvtest::ChildResult clean = attempt(0, fvcClearHandles);
    ASSERT_TRUE(clean.exited && clean.exitStatus == 0)
        << fvtest::describeChildEnd(clean) << clean.err;
    const int total = std::stoi(clean.out);
    ASSERT_GT(total, 0);
    // The handle modes take turns.
    for (int n = 1; n <= total; ++n) {
        const fvHandleMode mode = n % 2 != 0 ? fvcClearHandles : fvcKeepHandles;
        const fvtest::ChildResult r = attempt(n, mode);
        EXPECT_TRUE(r.exited && r.exitStatus == 0)
            << "journal write " << n << " of " << total << ", handle mode " << int(mode) << ": "
            << fvtest::describeChildEnd(r) << "\n"
            << r.err;
    }
    EXPECT_EQ(valueOf(id), 7);
    fvTrans t;
    ASSERT_NO_FATAL_FAILURE(begin(t, fvcRead));
    fpiHandle<fvContObj> made;
    {
        fpiNullHandlerScope quiet;
        EXPECT_EQ(made.open(database, "made", fvcRead), 0);
    }
    EXPECT_EQ(t.commit(), 1) << errors();
}

// A database file tidied in an update transaction with a container of it
// open for read and an object in it open, its journal writes refused: the
// tidy fails, the kernel aborts the transaction as the tidy returns (its
// container records freed), and the application's abort that clears the
// handles finds identifier handles, which it clears; nothing the abort
// freed is touched when the handles go.
TEST_F(AbortedBelow, AFailedTidyLeavesHandlesTheApplicationsAbortClears) {
    constexpr uint16_t kDb = 5;
    fvTrans setupTrans;
    ASSERT_NO_FATAL_FAILURE(begin(setupTrans));
    ASSERT_NO_FATAL_FAILURE(makeDatabase(kDb, "five"));
    fpiHandle<fvDBObj> five;
    five.setNumber(kDb);
    fvId boxId, id;
    {
        const fpiHandle<fvContObj> box = new ("box", 0, 0, 0, five) fvContObj;
        ASSERT_TRUE(box.isOpen()) << errors();
        XObj *x = new (box) XObj(3);
        ASSERT_TRUE(fpiIsStorePers(x)) << errors();
        const fpiHandle<XObj> owner(x);
        boxId = box.id();
        id = owner.id();
    }
    ASSERT_EQ(setupTrans.commit(), 1) << errors();
    const fvtest::ChildResult child = fvtest::runInChild([&] {
        fvTrans t;
        fpiHandle<fvFDObj> fd;
        fpiHandle<fvContObj> box(boxId);
        fpiHandle<XObj> x(id);
        if (const int step = openInTransaction(t, fd, box, x, fvcRead)) _exit(step);
        if (fomOpenDB(kDb, fomDBModeUpdate) != fomSuccess) _exit(5);
        fsmFileDesc *file = fsmGetFileDescByDB(kDb);
        if (file == nullptr) _exit(6);
        fsmResult tidied = fsmOK;
        withJournalWritesRefusedFrom(1, [&] { tidied = fsmTidyFileNew(file, "", nullptr); });
        if (tidied != fsmFailure) _exit(7);
        if (const int step = abortedFromBelow(t, fvcClearHandles, {&box, &x})) {
            fprintf(stderr, "%s", errors().c_str());
            _exit(step);
        }
        // Let go of as the handles' destructors do.
        x.nullify();
        box.nullify();
        fd.nullify();
        _exit(0);
    });
    EXPECT_TRUE(child.exited && child.exitStatus == 0) << fvtest::describeChildEnd(child) << "\n"
                                                       << child.err;
    EXPECT_EQ(valueOf(id), 3);
}

}  // namespace
