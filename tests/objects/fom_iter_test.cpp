// The object manager's iterators: object scans of a container (flags,
// reverse order, class filters, a predicate, open items), of a database,
// container walks, database and partition walks with the federated
// database's id checked, and association walks over holes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "ftm_entries.h"
#include "fvtest.h"
#include "sysdb_fixture.h"
#include "objects/fom_assoc.h"
#include "objects/fom_iter.h"
#include "objects/fom_obj.h"
#include "objects/fom_var.h"
#include "storage/objects/fsm_obj.h"
#include "storage/containers/fsm_ocset.h"
#include "types/ftm.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Test classes: Base and Other derive from fvObj, Derived from Base; each
// has an int32 n (stored at byte 8 on type-23 pages, after the type word
// and the association array's reference). Shorts holds a varray of int32.
constexpr uint32_t kBase = 1810001, kDerived = 1810002, kOther = 1810003, kShorts = 1810004;
constexpr size_t kStoredN = 8;
constexpr uint32_t kLink = 0x04000777;

// The lambda initialises a function-local static, so the classes are declared by the first call in
// a process and later calls from other tests' SetUp do nothing. Base is completed before Derived
// because its entry is passed on as Derived's base.
void declareClasses() {
    static const bool once = [] {
        ftmEntry *fvObj = ftmFindEntry(1001);
        ftmEntry *base = complete(kBase, {::base(fvObj), rec(ftmAtInt32)});
        // Derived gets an int32 of its own besides the n it inherits from Base. The tests write
        // and read only the inherited one, which is why localN looks it up in Base's entry.
        complete(kDerived, {::base(base), rec(ftmAtInt32)});
        complete(kOther, {::base(fvObj), rec(ftmAtInt32)});
        complete(kShorts, {::base(fvObj), rec(ftmAtVArray | ftmAtInt32)});
        return true;
    }();
    (void)once;
}

// The handle names its target by OID alone, with the other fields zeroed. Page and slot 0 make it
// stand for a container, as in the scans' start handles, and container 0 as well makes it stand
// for a whole database.
fomHandle closedHandle(const fsmOID &oid) {
    fomHandle h{};
    h.kind = fomHandleClosed;
    h.oid = oid;
    return h;
}
// Gives db-oc-page-slot, so {5, 0, 0, 0} becomes "5-0-0-0". The tests compare these strings
// instead of the OIDs so that a failed match prints readable identifiers.
std::string text(const fsmOID &o) {
    return std::to_string(o.db) + "-" + std::to_string(o.oc) + "-" + std::to_string(o.page) + "-" +
           std::to_string(o.slot);
}
std::vector<std::string> texts(const std::vector<fsmOID> &oids) {
    std::vector<std::string> out;
    for (const auto &o : oids) out.push_back(text(o));
    return out;
}

// The predicate of the tests: objects of the test classes whose n is a
// multiple of three. It reads the stored bytes (the scans below leave every
// object closed, so the storage scan hands it page bytes).
int everyThird(const void *object, int open, uint32_t, uint32_t) {
    // An open object would come in its memory layout, where n is at localN and not at kStoredN, so
    // it is refused rather than read at the wrong offset.
    if (open || object == nullptr) return 0;
    uint32_t type;
    int32_t n;
    memcpy(&type, object, 4);
    memcpy(&n, static_cast<const uint8_t *>(object) + kStoredN, 4);
    // The type word is checked before n is used, because an object of another class has no n at
    // this offset.
    if (type != kBase && type != kDerived && type != kOther) return 0;
    // Accepts 0, 3, 6 and so on. The container objects made by fillContainer carry n -1 and are
    // refused by the sign test.
    return n >= 0 && n % 3 == 0;
}

// The fixture has two layers. fillContainer and newObject make objects and record their OIDs in
// creation order; walk and scan run an iterator to its stop and return the OIDs it delivered, so a
// test can compare the two lists directly.
class Iterators : public SystemDatabase {
protected:
    void SetUp() override {
        // A fatal failure in the base fixture's SetUp returns from that function only. The wrapper
        // makes this one return too, so no class is declared on a session that did not start.
        ASSERT_NO_FATAL_FAILURE(SystemDatabase::SetUp());
        declareClasses();
    }

    // Where n is in memory: Derived holds it in its Base part, which
    // leads the object.
    static size_t localN(uint32_t type) {
        // Entry 0 of aligns is the base class part and entry 1 the first attribute, n. For
        // Derived, Base's offset can be used unchanged because the Base part starts at the
        // beginning of the object.
        return ftmFindEntry(type == kDerived ? kBase : type)->aligns[1].offset;
    }
    // A new object of the class in (db, oc) with n, closed again.
    fsmOID newObject(uint16_t db, uint16_t oc, uint32_t type, int32_t n) {
        // Page and slot 0 name no neighbouring object, only the container in which the new object
        // is to be placed.
        fomHandle nearH = closedHandle(fsmOID{db, oc, 0, 0});
        fomHandle h{};
        EXPECT_EQ(fomNewObj(type, &nearH, &h, 0, 0, 0, nullptr), fomSuccess) << errors();
        // The EXPECT above records a failure but lets the function go on, so a missing object has
        // to end it here before h.data is written. The caller then gets a zero OID.
        if (h.ocb == nullptr) return fsmOID{};
        memcpy(static_cast<uint8_t *>(h.data) + localN(type), &n, 4);
        // The OID is taken from the object's control block while the handle is still open; the
        // close on the next line gives that block up.
        const fsmOID oid = fomOCBOid(h.ocb);
        EXPECT_EQ(fomCloseObj(&h, 0, om), fomSuccess);
        return oid;
    }

    // A container of its own with a container object (class Other, n -1)
    // and `count` objects: classes Base, Derived, Other in turn, n 0, 1, ...
    struct Filled {
        // The vectors run in parallel: types[i] is the class of objects[i], and that object's n is
        // i. contObj is in neither of them, so tests add it where a walk should deliver it.
        uint16_t oc;
        fsmOID contObj;
        std::vector<fsmOID> objects;  // in creation order
        std::vector<uint32_t> types;
    };
    // Makes the container object before any other object, which puts it first in storage order;
    // the forward scans rely on that. With a count of 7, Base gets n 0, 3 and 6, Derived 1 and 4,
    // and Other 2 and 5.
    Filled fillContainer(const char *name, int count) {
        Filled f{};
        f.oc = uint16_t(fomNewOC(kSysDb, 0, 0, 0, name, 0));
        EXPECT_NE(f.oc, 0) << errors();
        fomHandle nearH = closedHandle(fsmOID{kSysDb, f.oc, 0, 0});
        fomHandle c{};
        EXPECT_EQ(fomNewCObj(kOther, &nearH, &c), fomSuccess) << errors();
        // The value -1 sets the container object apart from the numbered objects, whose n starts
        // at 0, and makes everyThird refuse it.
        const int32_t minusOne = -1;
        memcpy(static_cast<uint8_t *>(c.data) + localN(kOther), &minusOne, 4);
        f.contObj = fomOCBOid(c.ocb);
        fomCloseObj(&c, 0, om);
        const uint32_t classes[] = {kBase, kDerived, kOther};
        for (int i = 0; i < count; i++) {
            f.types.push_back(classes[i % 3]);
            f.objects.push_back(newObject(kSysDb, f.oc, classes[i % 3], i));
        }
        return f;
    }

    // Every item of a walk: the start's result, then next until it stops.
    template <typename Start, typename Next>
    std::vector<fsmOID> walk(Start start, Next next, fomResult *last = nullptr) {
        fomItHandle it{};
        fomHandle item{};
        std::vector<fsmOID> out;
        // The start call already delivers the first item, so an empty walk returns something other
        // than fomSuccess here and the loop body is not entered.
        fomResult r = start(&it, &item);
        while (r == fomSuccess) {
            // A closed item carries its OID in the handle itself, while an open one has to be
            // asked through its control block. Handling both lets one helper serve walks in mode 0
            // and in an open mode.
            out.push_back(item.kind == fomHandleClosed ? item.oid : fomOCBOid(item.ocb));
            r = next(&it, &item);
        }
        // The iterator must have stored the result that ended the walk. This is checked for walks
        // that deliver nothing as well, where it is the start's own result.
        EXPECT_EQ(it.status, uint16_t(r));
        if (last != nullptr) *last = r;
        return out;
    }
    // Mode 0 leaves the items closed, which everyThird needs. The same flags go to the start and
    // to each next call, so direction and container object handling stay the same throughout a
    // scan.
    std::vector<fsmOID> scan(uint16_t oc, int flags, uint32_t classFilter = 0,
                             fomPredicate predicate = nullptr, uint8_t mode = 0) {
        const fomHandle start = closedHandle(fsmOID{kSysDb, oc, 0, 0});
        return walk(
            [&](fomItHandle *it, fomHandle *item) {
                return fomIterCN(&start, mode, 1, it, item, predicate, classFilter, nullptr, flags);
            },
            [&](fomItHandle *it, fomHandle *item) { return fomNextCN(it, item, flags, om); });
    }
};

TEST_F(Iterators, ContainerScansFollowTheirFlagsFiltersAndDirection) {
    // Thirty objects give ten of each class, so below all has 30 entries, bases 20 and derived 10.
    const Filled f = fillContainer("scanned", 30);
    std::vector<fsmOID> all = f.objects, bases, derived;
    for (size_t i = 0; i < f.objects.size(); i++) {
        // A filter on Base also lets Derived through, since it is a subclass, so the expected list
        // leaves out only Other.
        if (f.types[i] != kOther) bases.push_back(f.objects[i]);
        if (f.types[i] == kDerived) derived.push_back(f.objects[i]);
    }
    std::vector<fsmOID> withContObj = all;
    withContObj.insert(withContObj.begin(), f.contObj);
    // The forward order is the storage order; the container object was
    // made first, so it leads.
    const std::vector<fsmOID> forward = scan(f.oc, 0);
    // Fatal on a mismatch, because the expected lists for the reverse cases are built by turning
    // this same order round.
    ASSERT_THAT(texts(forward), ElementsAreArray(texts(withContObj)));

    std::vector<fsmOID> reversed = all;
    std::reverse(reversed.begin(), reversed.end());
    std::vector<fsmOID> reversedWithContObj = withContObj;
    std::reverse(reversedWithContObj.begin(), reversedWithContObj.end());
    // The "derived only" case passes no flag to skip the container object: that object is of class
    // Other, so the class filter alone keeps it out.
    const struct {
        const char *what;
        int flags;
        uint32_t classFilter;
        std::vector<fsmOID> expected;
    } cases[] = {
        {"without the container object", fomItSkipContObj, 0, all},
        {"reverse", fomItReverse, 0, reversedWithContObj},
        {"reverse without the container object", fomItReverse | fomItSkipContObj, 0, reversed},
        {"base and derived", fomItSkipContObj, kBase, bases},
        {"derived only", 0, kDerived, derived},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_THAT(texts(scan(f.oc, c.flags, c.classFilter)), ElementsAreArray(texts(c.expected)));
    }

    // The named start forms.
    const fomHandle start = closedHandle(fsmOID{kSysDb, f.oc, 0, 0});
    // This form takes a step instead of flags. With -1 it must deliver the objects backwards and
    // without the container object, as the reverse and skip flags do together.
    EXPECT_THAT(texts(walk(
                    [&](fomItHandle *it, fomHandle *item) {
                        return fomIterC2(&start, 0, 1, it, item, nullptr, 0, -1);
                    },
                    [&](fomItHandle *it, fomHandle *item) { return fomNextC2(it, item, -1); })),
                ElementsAreArray(texts(reversed)));
    EXPECT_THAT(numbers(), IsEmpty());
}

TEST_F(Iterators, APredicateThatAcceptsEveryThirdObjectDeliversExactlyThose) {
    // Objects with n 0 to 39 make 14 multiples of three, 0 to 39 in steps of 3. An object's index
    // equals its n, so the loop can pick the expected ones by index.
    const Filled f = fillContainer("predicate", 40);
    std::vector<fsmOID> expected;
    for (size_t i = 0; i < f.objects.size(); i += 3) expected.push_back(f.objects[i]);
    // No skip flag is given, so the container object is a candidate too and it is the predicate
    // that has to reject its n of -1.
    EXPECT_THAT(texts(scan(f.oc, 0, 0, everyThird)), ElementsAreArray(texts(expected)));
}

TEST_F(Iterators, OpenItemsAreClosedByTheNextStepWhenAsked) {
    const Filled f = fillContainer("opened", 7);
    const fomHandle start = closedHandle(fsmOID{kSysDb, f.oc, 0, 0});
    fomItHandle it{};
    fomHandle item{};
    std::vector<int32_t> seen;
    // This start takes no flags, yet the first n expected below is 0 and not -1: it passes over
    // the container object itself. The next calls ask for the same with fomItSkipContObj.
    fomResult r = fomIterC(&start, fomOpenRead, 1, &it, &item, nullptr, 0);
    while (r == fomSuccess) {
        ASSERT_NE(item.kind, fomHandleClosed);
        // A count of exactly 1 shows that the walk's own open is the only one on the item.
        ASSERT_EQ(item.ocb->handle.openCount, 1);
        int32_t n;
        // Base's offset fits the three classes in the container: Derived starts with its Base
        // part, and Other is declared with the same layout as Base.
        memcpy(&n, static_cast<const uint8_t *>(item.data) + localN(kBase), 4);
        seen.push_back(n);
        // The loop never closes an item itself. The handle goes back to the iterator, and this
        // step has to close the object before it delivers the following one.
        r = fomNextCN(&it, &item, fomItSkipContObj, om);
    }
    EXPECT_EQ(r, fomEnd);
    EXPECT_THAT(seen, ElementsAre(0, 1, 2, 3, 4, 5, 6));
    // The end leaves a closed handle with a zero OID, and nothing open.
    EXPECT_EQ(item.kind, fomHandleClosed);
    EXPECT_EQ(item.oid.page, 0);
    // Opens each object afresh to look for opens left behind by the walk: a clean object then
    // counts 1, one that the walk forgot to close would count 2.
    for (const fsmOID &o : f.objects) {
        fomHandle h = closedHandle(o);
        ASSERT_EQ(fomOpenObj(&h, fomOpenRead, 0, om), fomSuccess);
        EXPECT_EQ(h.ocb->handle.openCount, 1) << text(o);
        fomCloseObj(&h, 0, om);
    }
}

TEST_F(Iterators, ADatabaseScanDeliversEveryContainersObjectsInContainerOrder) {
    const Filled a = fillContainer("first", 4);
    // A container without objects between the two filled ones: the database scan must step over it
    // and go on, not take its end for the end of the database.
    ASSERT_GT(fomNewOC(kSysDb, 0, 0, 0, "empty", 0), 0);
    const Filled b = fillContainer("second", 5);
    // What the container scans deliver one container after the other.
    std::vector<fsmOID> expected;
    // Container numbers are visited in ascending order, with b's as the upper bound because b was
    // made last. The default and schema containers are included, so whatever they hold is expected
    // too.
    for (uint16_t oc = fomDefaultContainer; oc <= b.oc; oc++) {
        const auto part = scan(oc, 0);
        expected.insert(expected.end(), part.begin(), part.end());
    }
    // The two filled containers alone give 4 + 1 and 5 + 1 objects, counting their container
    // objects. The bound keeps the comparison below from passing on two empty lists.
    EXPECT_GE(expected.size(), 11u);
    const fomHandle db = closedHandle(fsmOID{kSysDb, 0, 0, 0});
    const std::vector<fsmOID> got = walk(
        [&](fomItHandle *it, fomHandle *item) { return fomIterD(&db, 0, 1, it, item, nullptr, 0); },
        [&](fomItHandle *it, fomHandle *item) { return fomNextD(it, item); });
    EXPECT_THAT(texts(got), ElementsAreArray(texts(expected)));
    (void)a;
    EXPECT_THAT(numbers(), IsEmpty()) << errors();
}

TEST_F(Iterators, ContainerWalksDeliverEachContainerAndItsContainerObject) {
    const Filled a = fillContainer("one", 1);
    const Filled b = fillContainer("two", 1);
    fomResult last = 0;
    const std::vector<fsmOID> containers = walk(
        [&](fomItHandle *it, fomHandle *item) {
            return fomIterOC(kSysDb, 0, 1, it, item, fomItAllContainers);
        },
        [&](fomItHandle *it, fomHandle *item) { return fomNextOC(it, item); }, &last);
    EXPECT_EQ(last, fomEnd);
    EXPECT_THAT(texts(containers),
                ElementsAre(text({kSysDb, fomDefaultContainer, 0, 0}),
                            text({kSysDb, fomSchemaContainer, 0, 0}), text({kSysDb, a.oc, 0, 0}),
                            text({kSysDb, b.oc, 0, 0})));
    // The four are the default and schema containers and the two made by this test, the same set
    // the walk delivered.
    EXPECT_EQ(fomCountOCs(kSysDb), 4);

    // The default container's object is made with it (it is hashed); the
    // schema container gets its object as an application container does.
    fsmOID defaultContObj{};
    // The container identifier packs the database into the low 16 bits and the container into the
    // high 16: database 9 with container 5 would be 0x00050009.
    ASSERT_EQ(fomOpenOC(kSysDb | uint32_t(fomDefaultContainer) << 16, nullptr, fomDBModeRead),
              fomSuccess)
        << errors();
    ASSERT_EQ(fsmGetOcOID(kSysDb, fomDefaultContainer, &defaultContObj), fsmOK);
    // Opened for update, unlike the default container above, because a container object is about
    // to be created in it.
    ASSERT_EQ(fomOpenOC(kSysDb | uint32_t(fomSchemaContainer) << 16, nullptr, fomDBModeUpdate),
              fomSuccess)
        << errors();
    fomHandle nearSchema = closedHandle(fsmOID{kSysDb, fomSchemaContainer, 0, 0});
    fomHandle schemaObj{};
    ASSERT_EQ(fomNewCObj(kOther, &nearSchema, &schemaObj), fomSuccess) << errors();
    const int32_t minusOne = -1;
    memcpy(static_cast<uint8_t *>(schemaObj.data) + localN(kOther), &minusOne, 4);
    const fsmOID schemaContObj = fomOCBOid(schemaObj.ocb);
    fomCloseObj(&schemaObj, 0, om);
    const std::vector<fsmOID> contObjs = walk(
        [&](fomItHandle *it, fomHandle *item) {
            // The items come open here, so walk reads their OIDs from the control blocks. The
            // expected order is that of the container numbers, default and schema first.
            return fomIterCO(kSysDb, fomOpenRead, 1, it, item, fomItOwnContainers);
        },
        [&](fomItHandle *it, fomHandle *item) { return fomNextCO(it, item); });
    EXPECT_THAT(texts(contObjs), ElementsAre(text(defaultContObj), text(schemaContObj),
                                             text(a.contObj), text(b.contObj)));
    // A walk of the containers a partition controls finds none here.
    EXPECT_THAT(walk(
                    [&](fomItHandle *it, fomHandle *item) {
                        return fomIterOC(kSysDb, 0, 1, it, item, fomItMovedContainers);
                    },
                    [&](fomItHandle *it, fomHandle *item) { return fomNextOC(it, item); }),
                IsEmpty());
    EXPECT_THAT(numbers(), IsEmpty()) << errors();
}

TEST_F(Iterators, DatabaseWalksLeaveOutSystemDatabasesAndCheckTheFederation) {
    // Location entries of databases 5, 6 (a partition's system database)
    // and 7 in the global catalog; a partition object 3; database 9 made
    // with its location.
    ASSERT_EQ(fomOpenCatOC(kSysDb, fomDBModeUpdate), fomSuccess);
    // Only database 6 is marked as a system database, so the walk over databases must deliver 5
    // and 7 and pass over the entry between them.
    for (uint16_t id : {5, 6, 7}) {
        fomHandle h{};
        ASSERT_EQ(fomCreateLocObj(kSysDb, id, &h), fomSuccess) << errors();
        auto *loc = static_cast<fomDBLocation *>(h.data);
        loc->dbId = id;
        loc->isFDDB = id == 6 ? 1 : 0;
        fomCloseObj(&h, 0, om);
    }
    fomHandle p{};
    ASSERT_EQ(fomCreateLFDObj(kSysDb, 3, &p), fomSuccess) << errors();
    fomCloseObj(&p, 0, om);
    ASSERT_EQ(fomCloseCatOC(kSysDb, fomDBModeUpdate), fomSuccess);
    // Making the database writes its location as well, which is why 9 appears in the walks below
    // although the loop above wrote no entry for it.
    ASSERT_NO_FATAL_FAILURE(makeDatabase(9, "nine"));

    const uint32_t fd = om->fdNumber;
    auto next = [&](fomItHandle *it, fomHandle *item) { return fomNextDB(it, item); };
    EXPECT_THAT(texts(walk([&](fomItHandle *it,
                               fomHandle *item) { return fomIterDB(fd, 0, 1, it, item); },
                           next)),
                ElementsAre(text({5, 0, 0, 0}), text({7, 0, 0, 0}), text({9, 0, 0, 0})));
    // The databases the partition's catalog records.
    EXPECT_THAT(texts(walk(
                    [&](fomItHandle *it, fomHandle *item) {
                        // The entries for 5, 6 and 7 were written to the global catalog only, so
                        // the walk over the boot partition's databases must find just 9.
                        return fomIterDBinLFD(fd, kBootPartition, 0, 1, it, item);
                    },
                    next)),
                ElementsAre(text({9, 0, 0, 0})));
    // For partitions the number is delivered in the db field of the OID, with the other fields
    // zero.
    EXPECT_THAT(texts(walk([&](fomItHandle *it,
                               fomHandle *item) { return fomIterLFD(fd, 0, 1, it, item); },
                           [&](fomItHandle *it, fomHandle *item) { return fomNextLFD(it, item); })),
                ElementsAre(text({3, 0, 0, 0}), text({fomNoBootPartition, 0, 0, 0})));

    // Another federation's id: 2100, and nothing delivered.
    const struct {
        // Each start is a lambda of its own type; std::function lets them share one table.
        const char *what;
        std::function<fomResult(fomItHandle *, fomHandle *)> start;
    } wrongFD[] = {
        {"databases",
         [&](fomItHandle *it, fomHandle *item) { return fomIterDB(fd + 1, 0, 1, it, item); }},
        {"partition's databases",
         [&](fomItHandle *it, fomHandle *item) {
             return fomIterDBinLFD(fd + 1, kBootPartition, 0, 1, it, item);
         }},
        {"partitions",
         [&](fomItHandle *it, fomHandle *item) { return fomIterLFD(fd + 1, 0, 1, it, item); }},
    };
    for (const auto &c : wrongFD) {
        SCOPED_TRACE(c.what);
        // The previous case left its error in the list, and the check below expects exactly one.
        signalled().clear();
        fomItHandle it{};
        // Filled with a nonzero OID and the closed kind so that the checks can tell a handle
        // cleared by the failing start from one it never touched. The walk helper is not used
        // because it expects the iterator's status to equal the result, and here the status stays
        // 0 while the start returns fomFailure.
        fomHandle item = closedHandle({1, 2, 3, 4});
        EXPECT_EQ(c.start(&it, &item), fomFailure);
        EXPECT_EQ(it.status, 0);
        EXPECT_EQ(item.kind, 0);
        EXPECT_EQ(item.data, nullptr);
        EXPECT_THAT(numbers(), ElementsAre(fomMsgBadFDId));
        EXPECT_EQ(signalled()[0].text, "Object Manager: Invalid Federated Database ID");
    }
}

// The containers a partition controls are those its catalog's location
// records name; the container-object walk delivers their container objects.
TEST_F(Iterators, PartitionContainerWalksFollowTheLocationRecords) {
    ASSERT_NO_FATAL_FAILURE(makeDatabase(9, "nine"));
    const int oc = fomNewOC(9, 0, 0, 0, "moved", 0);
    // Checked as an int before the casts to uint16_t below, which would turn a negative result
    // into a plausible container number.
    ASSERT_GT(oc, 0) << errors();
    fomHandle nearH = closedHandle(fsmOID{9, uint16_t(oc), 0, 0}), c{};
    ASSERT_EQ(fomNewCObj(kOther, &nearH, &c), fomSuccess) << errors();
    const fsmOID contObj = fomOCBOid(c.ocb);
    fomCloseObj(&c, 0, om);
    ASSERT_EQ(fomOpenCatOC(kSysDb, fomDBModeUpdate), fomSuccess);
    // No container is moved here. The location records alone decide what the partition walks
    // deliver, so one is written for the default container and one for the new one.
    for (uint16_t container : {uint16_t(fomDefaultContainer), uint16_t(oc)}) {
        fomHandle loc{};
        ASSERT_EQ(fomCreateOCLoc(kSysDb, 9, container, &loc), fomSuccess) << errors();
        static_cast<fomOCLoc *>(loc.data)->dbId = 9;
        static_cast<fomOCLoc *>(loc.data)->ocId = container;
        fomCloseObj(&loc, 0, om);
    }
    ASSERT_EQ(fomCloseCatOC(kSysDb, fomDBModeUpdate), fomSuccess);
    fsmOID defaultContObj{};
    // The default container's object was made along with the database, so its OID has to be looked
    // up, while that of the new container is known from its creation.
    ASSERT_EQ(fsmGetOcOID(9, fomDefaultContainer, &defaultContObj), fsmOK);

    EXPECT_THAT(
        texts(walk([&](fomItHandle *it,
                       fomHandle *item) { return fomIterOCinLFD(kBootPartition, 0, 1, it, item); },
                   [&](fomItHandle *it, fomHandle *item) { return fomNextOCinLFD(it, item); })),
        ElementsAre(text({9, fomDefaultContainer, 0, 0}), text({9, uint16_t(oc), 0, 0})));
    EXPECT_THAT(
        texts(walk([&](fomItHandle *it,
                       fomHandle *item) { return fomIterCOinLFD(kBootPartition, 0, 1, it, item); },
                   [&](fomItHandle *it, fomHandle *item) { return fomNextCOinLFD(it, item); })),
        ElementsAre(text(defaultContObj), text(contObj)));
    EXPECT_THAT(numbers(), IsEmpty()) << errors();
}

TEST_F(Iterators, AssociationWalksSkipHolesAndMatchTheLow30Bits) {
    const uint16_t oc = uint16_t(fomNewOC(kSysDb, 0, 0, 0, "links", 0));
    ASSERT_GT(oc, 0);
    std::vector<fsmOID> targets;
    for (int i = 0; i < 5; i++) targets.push_back(newObject(kSysDb, oc, kBase, i));
    fomHandle owner{};
    fomHandle nearH = closedHandle(fsmOID{kSysDb, oc, 0, 0});
    ASSERT_EQ(fomNewObj(kShorts, &nearH, &owner, 0, 0, 0, nullptr), fomSuccess);
    // The association array belongs to the owner object, as does the varray used further down, so
    // the owner stays open until the end of the test.
    fomVCB *array = fomOCBGroup(owner.ocb);
    // kLink to 0, 1, 2 (bits 30 and 31 set on the one to 2), another
    // association to 3, kLink to 4; then the entry to 1 removed: a hole.
    ASSERT_EQ(fomAssoc1(kLink, array, &targets[0]), fomSuccess);
    ASSERT_EQ(fomAssoc1(kLink, array, &targets[1]), fomSuccess);
    // The stored number becomes 0xC4000777. Its low 30 bits are still 0x04000777, so a walk for
    // kLink has to deliver this entry as well.
    ASSERT_EQ(fomAssoc1(kLink | 0xC0000000u, array, &targets[2]), fomSuccess);
    ASSERT_EQ(fomAssoc1(kLink + 1, array, &targets[3]), fomSuccess);
    ASSERT_EQ(fomAssoc1(kLink, array, &targets[4]), fomSuccess);
    ASSERT_EQ(fomDAssoc1(kLink, array, &targets[1]), fomSuccess);

    auto viaWalk = [&](uint32_t number, uint8_t mode) {
        return walk(
            [&](fomItHandle *it, fomHandle *item) {
                return fomIterVia(array, number, mode, 1, it, item, om);
            },
            [&](fomItHandle *it, fomHandle *item) { return fomNextVia(it, item); });
    };
    EXPECT_THAT(texts(viaWalk(kLink, 0)),
                ElementsAre(text(targets[0]), text(targets[2]), text(targets[4])));
    // The same rule from the other side: the number searched for is 0x44000777, and its bit 30
    // must not keep it from matching. The open mode also checks that opened targets come in the
    // same order.
    EXPECT_THAT(texts(viaWalk(kLink | 0x40000000u, fomOpenRead)),
                ElementsAre(text(targets[0]), text(targets[2]), text(targets[4])));
    EXPECT_THAT(texts(viaWalk(kLink + 1, 0)), ElementsAre(text(targets[3])));
    // A number no entry carries gives an empty walk, not an error.
    EXPECT_THAT(viaWalk(0x04000999, 0), IsEmpty());

    // An inline to-many array of short elements {page, slot}: targets in
    // the owner's container, holes (zeroed elements) passed over.
    fomVCB *shorts = fomVcbN(owner.ocb, 1);
    // Twenty bytes: a 4-byte count followed by four elements of 4 bytes, each a 16-bit page and a
    // 16-bit slot.
    ASSERT_EQ(fomNewVar(shorts, 4 + 4 * 4, 0), fomSuccess) << errors();
    uint8_t *bytes = static_cast<uint8_t *>(fomVarBytes(shorts));
    const uint32_t count = 4;
    memcpy(bytes, &count, 4);
    // Elements 1 and 3 are the holes, the last one included, so the walk must both pass a hole in
    // the middle and end properly on one. Targets 3 and 1 are stored in that order to show that
    // the array's order counts, not the storage order.
    const uint16_t elements[8] = {targets[3].page, targets[3].slot, 0, 0,
                                  targets[1].page, targets[1].slot, 0, 0};
    memcpy(bytes + 4, elements, sizeof elements);
    EXPECT_THAT(texts(
                    walk([&](fomItHandle *it,
                             fomHandle *item) { return fomIIterVia(shorts, 0, 0, 1, it, item); },
                         [&](fomItHandle *it, fomHandle *item) { return fomINextVia(it, item); })),
                ElementsAre(text(targets[3]), text(targets[1])));

    fomCloseObj(&owner, 0, om);
}

}  // namespace
