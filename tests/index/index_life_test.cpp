// Index objects as the object manager makes and deletes them in their
// scopes, the undo of both at abort, the enumeration of a scope's indexes,
// the check of an index's entries, and the walk over the objects of every
// database of the federated database.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "scope_fixture.h"
#include "api/c/fci_scan.h"
#include "objects/fom_assoc.h"
#include "objects/fom_index.h"
#include "objects/fom_iter.h"
#include "objects/fom_life.h"
#include "objects/fom_tran.h"
#include "transactions/fsm_logrec.h"

namespace {

using namespace scopes;

// Drives the making, deletion, undo and enumeration of indexes through the object manager, then
// checks the results by reading back index objects, tree entries and container counts. A test
// usually makes objects and a key description, commits, and counts containers before it touches an
// index, so that a later difference in the count belongs to the index alone. The helpers pass
// closed handles built from identifiers, because identifiers stay usable across commit and abort.
// Helpers that return a value report errors with EXPECT and carry on, so tests check HasFailure or
// the size of a list before they build on a result.
class IndexLife : public IndexScopes {
protected:
    // Set in the constructor because googletest runs SetUp after construction and before the test
    // body; an assignment in a test would come after the fixture had started.
    IndexLife() { journal = true; }

    // A key description of the class over the key fields, in a container of
    // its own in db; its identifier.
    fsmOID keyDesc(uint16_t db, uint32_t type, bool unique,
                   const std::vector<const char *> &paths = {"key"}) {
        // The counter goes up before it is used, so two calls in one test make containers "keys1"
        // and "keys2". Because each description sits in a container of its own, tests take their
        // container count after calling this.
        const std::string name = "keys" + std::to_string(++keyBoxes_);
        const fsmOID box = newContainer(db, name.c_str());
        fpiHandle<fvObj> nearKeys(fvId{box.db, box.oc, box.page, box.slot});
        fvKeyDesc *desc = new (nearKeys) fvKeyDesc(type, unique ? 1 : 0);
        fpiHandle<fvKeyDesc> hd(desc);
        for (const char *path : paths) {
            // Fields are created near the description and added in the order of paths. The handle
            // f ends with each turn of the loop, and the description reaches the field through
            // addField.
            fpiHandle<fvKeyField> f(new (hd) fvKeyField(type, path, 0, 0));
            EXPECT_EQ(desc->addField(f), 1) << errors();
        }
        // The identifier has to be taken while hd still refers to the description; after nullify
        // the handle names nothing.
        const fsmOID id = idOf(hd);
        hd.nullify();
        return id;
    }
    static fomHandle dbScope(uint16_t db) { return fimScopeHandle(fimScopeHandleDB, db); }
    static fomHandle fdScope() { return fimScopeHandle(fimScopeHandleFD, 0); }
    // A database-scope index over the key description, made and committed.
    fsmOID committedDBIndex(uint16_t db, const fsmOID &descId) {
        const fomHandle scope = dbScope(db);
        fomHandle desc = closedH(descId);
        EXPECT_EQ(fomNewIndex(fpiTypeKeyedIndex, fimScopeDB, &scope, &desc), fomSuccess)
            << errors();
        commit();
        // Listed after the commit, so the identifier comes from the new transaction. The first
        // entry is returned, which is the new index only if the database had no other index in
        // this scope; an empty list gives an all-zero identifier.
        const std::vector<fsmOID> listed = indexesOf(scope);
        return listed.empty() ? fsmOID{} : listed[0];
    }
    std::vector<fsmOID> indexesOf(const fomHandle &scope) {
        uint32_t count = 0;
        fsmOID *ids = nullptr;
        EXPECT_EQ(fomGetIndexAllIndexesInScope(&count, &ids, &scope), fomSuccess) << errors();
        // The list arrives as a malloc'd array that the caller owns, hence the copy and the free.
        // With count 0 and a null pointer the range is empty and free does nothing.
        std::vector<fsmOID> out(ids, ids + count);
        free(ids);
        return out;
    }
    fimIndexObj fieldsOf(const fsmOID &index) {
        fomHandle h = closedH(index);
        fimIndexObj fields{};
        EXPECT_EQ(fimReadIndexObj(&h, &fields), fimSuccess) << errors();
        return fields;
    }
    uint32_t classOf(const fsmOID &object) {
        fomHandle h = closedH(object);
        return fomGetObjType(&h);
    }
    bool containerExists(uint16_t db, uint16_t oc) { return fomOCExists(db, oc) == fomSuccess; }
    // Object references are released before the abort, and a new update transaction is begun after
    // it so that the caller can read at once. The ASSERTs leave only this function, which is why
    // callers wrap it in ASSERT_NO_FATAL_FAILURE.
    void abortAndBegin() {
        releaseObjects();
        ASSERT_EQ(fomAbortTran(0), fomSuccess) << errors();
        ASSERT_NO_FATAL_FAILURE(bootAndBegin(fomDBModeUpdate));
    }
    // The identifiers of the objects in the index, sorted.
    std::vector<fsmOID> sortedEntries(const fsmOID &index) {
        // The entries are sorted by identifier so that they can be compared with a list of created
        // objects sorted by the same rule, whatever order the index gives them in.
        std::vector<fsmOID> e = entries(index).objects;
        std::sort(e.begin(), e.end(), less);
        return e;
    }
    // Orders by database, then container, page and slot, the first difference deciding: page 2
    // slot 9 comes before page 3 slot 1 of the same container. Expected lists and sets must use
    // this same order to compare equal.
    static bool less(const fsmOID &a, const fsmOID &b) {
        return std::tie(a.db, a.oc, a.page, a.slot) < std::tie(b.db, b.oc, b.page, b.slot);
    }

private:
    // Googletest builds a new fixture object for each test, so the numbering starts again at 1.
    int keyBoxes_ = 0;
};

TEST_F(IndexLife, ADatabaseIndexHasAContainerOfItsOwnThatGoesWithIt) {
    const uint16_t db = newDatabase("d");
    const uint16_t oc = newContainer(db, "box").oc;
    std::vector<fsmOID> made;
    // Odd values of i make 25 objects of the subclass kSub and even ones 25 of kItem; the index on
    // kItem has to hold all 50. The values 0 to 49 are distinct, as the unique key description
    // requires.
    for (int i = 0; i < 50; i++) made.push_back(newObject(db, oc, i % 2 ? kSub : kItem, i));
    std::sort(made.begin(), made.end(), less);
    fomHandle desc = closedH(keyDesc(db, kItem, true));
    ASSERT_NO_FATAL_FAILURE(commit());
    // Counted once the key description's container exists and is committed, so the index's tree
    // container is the single addition expected below, before + 1.
    const int before = fomCountOCs(db);

    const fomHandle scope = dbScope(db);
    ASSERT_EQ(fomNewIndex(fpiTypeKeyedIndex, fimScopeDB, &scope, &desc), fomSuccess) << errors();
    const std::vector<fsmOID> listed = indexesOf(scope);
    ASSERT_EQ(listed.size(), 1u);
    const fsmOID index = listed[0];
    EXPECT_EQ(index.db, db);
    EXPECT_EQ(index.oc, fomCatalogContainer);
    EXPECT_EQ(classOf(index), uint32_t(fpiTypeKeyedIndex));
    const fimIndexObj fields = fieldsOf(index);
    EXPECT_EQ(fields.scope, fimScopeDB);
    EXPECT_EQ(fomCountOCs(db), before + 1);
    EXPECT_TRUE(containerExists(db, fields.treeContainer));
    EXPECT_NE(fields.treeContainer, oc);
    EXPECT_EQ(fields.schemaVersion, ftm_schema_version_number());
    // The objects were there before the index, so this shows that creation fills the trees from
    // existing objects and not just from later changes.
    EXPECT_EQ(sortedEntries(index), made);
    // The index knows its list owner and its scope.
    fomHandle h = closedH(index);
    fomHandle owner{};
    ASSERT_EQ(fomGetContainerOid(&h, &owner), fomSuccess) << errors();
    // Reading the index object gave its catalog back: the catalog's
    // container object is read inside a bracket of the test's own.
    ASSERT_EQ(fomOpenCatOC(db, fomDBModeRead), fomSuccess) << errors();
    EXPECT_EQ(owner.oid, containerObject(db, fomCatalogContainer));
    EXPECT_EQ(fomSameDomain(&h, &scope), 1);
    const fomHandle otherDb = dbScope(kSysDb);
    EXPECT_EQ(fomSameDomain(&h, &otherDb), 0);
    fomCloseCatOC(db, fomDBModeRead);
    ASSERT_NO_FATAL_FAILURE(commit());
    // Still there in the next transaction; deleting it takes its container.
    ASSERT_EQ(indexesOf(scope), listed);
    EXPECT_EQ(sortedEntries(index), made);
    // A fresh closed handle replaces the one used for the owner and domain calls. The tree
    // container's number was saved in fields earlier, since the index object can't be read once it
    // is deleted.
    h = closedH(index);
    ASSERT_EQ(fomDeleteIndex(&h), fomSuccess) << errors();
    EXPECT_TRUE(indexesOf(scope).empty());
    EXPECT_EQ(fomCountOCs(db), before);
    EXPECT_FALSE(containerExists(db, fields.treeContainer));
    ASSERT_NO_FATAL_FAILURE(commit());
    // Checked again after the commit, so that the deletion is seen to hold in the next transaction
    // as well as in the one that made it.
    EXPECT_TRUE(indexesOf(scope).empty());
    EXPECT_EQ(fomCountOCs(db), before);
    EXPECT_TRUE(numbers().empty()) << errors();
}

TEST_F(IndexLife, AContainerIndexLivesInItsContainerAndAFederationIndexInDatabaseOne) {
    const uint16_t db = newDatabase("d");
    const fsmOID box = newContainer(db, "box");
    const fsmOID item = newObject(db, box.oc, kItem, 1);
    const fsmOID inOne = newObject(kSysDb, newContainer(kSysDb, "one").oc, kItem, 2);
    fomHandle desc = closedH(keyDesc(db, kItem, false));
    fomHandle fdDesc = closedH(keyDesc(kSysDb, kItem, false));
    ASSERT_NO_FATAL_FAILURE(commit());
    // Both key descriptions already have their containers here, so the count must stay the same
    // when the container index is made: its trees go into box itself.
    const int containers = fomCountOCs(db);

    const fomHandle boxScope = closedH(box);
    ASSERT_EQ(fomNewIndex(fpiTypeKeyedIndex, fimScopeContainer, &boxScope, &desc), fomSuccess)
        << errors();
    const fomHandle fd = fdScope();
    ASSERT_EQ(fomNewIndex(fpiTypeKeyedIndex, fimScopeFD, &fd, &fdDesc), fomSuccess) << errors();
    const std::vector<fsmOID> own = indexesOf(boxScope);
    ASSERT_EQ(own.size(), 1u);
    EXPECT_EQ(own[0].oc, box.oc);
    EXPECT_EQ(fieldsOf(own[0]).scope, fimScopeContainer);
    EXPECT_EQ(fieldsOf(own[0]).treeContainer, box.oc);
    EXPECT_EQ(fomCountOCs(db), containers);
    // One object of the indexed class lives in box, so the container index has one entry; inOne
    // lies in another database and must not appear.
    EXPECT_EQ(entries(own[0]).objects, std::vector<fsmOID>{item});
    const std::vector<fsmOID> global = indexesOf(fd);
    ASSERT_EQ(global.size(), 1u);
    EXPECT_EQ(global[0].db, kSysDb);
    EXPECT_EQ(global[0].oc, fomCatalogContainer);
    EXPECT_EQ(fomCountIndexesOfFD(), 1);
    // Database 1 and every database.
    EXPECT_EQ(sortedEntries(global[0]), (std::vector<fsmOID>{inOne, item}));
    ASSERT_NO_FATAL_FAILURE(commit());
    // Deleting an index whose trees share a user's container must leave that container standing,
    // unlike the database index, whose container goes with it. The federation index has to survive
    // too.
    fomHandle h = closedH(own[0]);
    ASSERT_EQ(fomDeleteIndex(&h), fomSuccess) << errors();
    EXPECT_TRUE(indexesOf(boxScope).empty());
    EXPECT_TRUE(containerExists(db, box.oc));
    EXPECT_EQ(indexesOf(fd).size(), 1u);
}

TEST_F(IndexLife, AbortingTheCreationOfADatabaseIndexLeavesNoIndexAndNoContainer) {
    const uint16_t db = newDatabase("d");
    const uint16_t oc = newContainer(db, "box").oc;
    newObject(db, oc, kItem, 1);
    fomHandle desc = closedH(keyDesc(db, kItem, true));
    ASSERT_NO_FATAL_FAILURE(commit());
    const int before = fomCountOCs(db);
    const fomHandle scope = dbScope(db);
    ASSERT_EQ(fomNewIndex(fpiTypeKeyedIndex, fimScopeDB, &scope, &desc), fomSuccess) << errors();
    // at(0) throws on an empty list, which ends the test, where operator[] would be undefined. The
    // tree container's number is read now because the abort takes away the index object that
    // records it.
    const fsmOID index = indexesOf(scope).at(0);
    const uint16_t trees = fieldsOf(index).treeContainer;
    ASSERT_NO_FATAL_FAILURE(abortAndBegin());
    EXPECT_TRUE(indexesOf(scope).empty());
    EXPECT_EQ(fomCountOCs(db), before);
    EXPECT_FALSE(containerExists(db, trees));
    // The key description lost its link to the index.
    fomHandle d = desc;
    ASSERT_EQ(fomOpenObj(&d, fomOpenRead, 0, om), fomSuccess) << errors();
    fomVCB *array = fomOCBGroup(d.ocb);
    for (uint32_t i = 0; i < fomAssocCount(array); i++) {
        uint32_t word = 0;
        fomAssocEntryAt(array, i, &word, nullptr);
        // Both words are masked, so just the bits in fomAssocMatchMask decide whether an entry is
        // a link to an index. The description was committed before the index was made, so it
        // outlives the abort and its links can be walked.
        EXPECT_NE(word & fomAssocMatchMask, 0xE8001002u & fomAssocMatchMask) << i;
    }
    fomCloseObj(&d, 0, om);
}

// A creation that fails after its changes began (key fields too wide for
// the page) signals 2589 and leaves the transaction aborted: nothing of the
// index stays.
TEST_F(IndexLife, AFailedCreationAbortsTheTransactionAndLeavesNothing) {
    const uint16_t db = newDatabase("d");
    newObject(db, newContainer(db, "box").oc, kItem, 1);
    ASSERT_NO_FATAL_FAILURE(commit());
    // Taken before the container "keys" is made, which is why the last check expects before + 1.
    const int before = fomCountOCs(db);
    fomHandle wide{};
    {
        const fsmOID box = newContainer(db, "keys");
        fpiHandle<fvObj> nearKeys(fvId{box.db, box.oc, box.page, box.slot});
        fvKeyDesc *desc = new (nearKeys) fvKeyDesc(kItem, 0);
        fpiHandle<fvKeyDesc> hd(desc);
        // The two widths come to 808 + 900 = 1708 bytes. Adding the fields must still succeed; the
        // size is refused later, when the index is created.
        for (const auto &k : {std::make_pair("code", 808), std::make_pair("name", 900)}) {
            fpiHandle<fvKeyField> f(new (hd) fvKeyField(kItem, k.first, 0, k.second));
            ASSERT_EQ(desc->addField(f), 1) << errors();
        }
        wide = closedH(idOf(hd));
        hd.nullify();
    }
    ASSERT_NO_FATAL_FAILURE(commit());
    // Earlier messages are dropped so that numbers() reports on the creation alone. Two messages
    // are looked for by search and not by equality, so others may stand beside them.
    signalled().clear();
    const fomHandle scope = dbScope(db);
    EXPECT_EQ(fomNewIndex(fpiTypeKeyedIndex, fimScopeDB, &scope, &wide), fomFailure);
    const std::vector<uint32_t> n = numbers();
    EXPECT_NE(std::find(n.begin(), n.end(), uint32_t(fomMsgIdxKeyTooLarge)), n.end()) << errors();
    EXPECT_NE(std::find(n.begin(), n.end(), uint32_t(fomMsgUnrecoverable)), n.end()) << errors();
    // The failed creation has already ended the transaction, so the test doesn't call fomAbortTran
    // as abortAndBegin does; it releases its objects and begins again.
    EXPECT_EQ(om->tranId, 0);
    releaseObjects();
    ASSERT_NO_FATAL_FAILURE(bootAndBegin(fomDBModeUpdate));
    EXPECT_TRUE(indexesOf(scope).empty());
    EXPECT_EQ(fomCountOCs(db), before + 1);  // the key description's container
}

// The abort's page undo brings the index object back in its catalog
// container; the undo of the deletion's record then finds it listed and
// makes no second one (two index objects would share one pair of trees).
TEST_F(IndexLife, AbortingTheDeletionOfADatabaseIndexLeavesItAsItWas) {
    const uint16_t db = newDatabase("d");
    const uint16_t oc = newContainer(db, "box").oc;
    std::vector<fsmOID> made;
    for (int i = 0; i < 20; i++) made.push_back(newObject(db, oc, kItem, i));
    std::sort(made.begin(), made.end(), less);
    const fsmOID descId = keyDesc(db, kItem, true);
    ASSERT_NO_FATAL_FAILURE(commit());
    const fsmOID index = committedDBIndex(db, descId);
    // committedDBIndex returns a value and can't stop the test, so a failure inside it is caught
    // here before its identifier is used.
    ASSERT_FALSE(HasFailure());
    const fomHandle scope = dbScope(db);
    const fimIndexObj before = fieldsOf(index);

    fomHandle h = closedH(index);
    ASSERT_EQ(fomDeleteIndex(&h), fomSuccess) << errors();
    ASSERT_TRUE(indexesOf(scope).empty());
    ASSERT_FALSE(containerExists(db, before.treeContainer));
    ASSERT_NO_FATAL_FAILURE(abortAndBegin());

    // Comparing with a list of one checks two things at once: the index came back under its old
    // identifier, and the undo of the deletion's record added no second object.
    EXPECT_EQ(indexesOf(scope), std::vector<fsmOID>{index});
    const fimIndexObj after = fieldsOf(index);
    EXPECT_EQ(after.scope, before.scope);
    EXPECT_EQ(after.treeContainer, before.treeContainer);
    // Both root pages and the container must carry the numbers read before the deletion, since the
    // restored index object is of use only if it points at the restored trees.
    EXPECT_EQ(after.root, before.root);
    EXPECT_EQ(after.oidRoot, before.oidRoot);
    EXPECT_TRUE(containerExists(db, before.treeContainer));
    EXPECT_EQ(sortedEntries(index), made);
    EXPECT_TRUE(numbers().empty()) << errors();
}

// The undo handlers on their own: a deletion's record whose index object is
// not listed makes it again as class 4098 with the recorded fields, linked
// to its key description and its list owner; a creation's record deletes
// a listed index object, and a second undo finds nothing to do.
TEST_F(IndexLife, TheUndoOfTheRecordsMakesAndDeletesIndexObjects) {
    const uint16_t db = newDatabase("d");
    newObject(db, newContainer(db, "box").oc, kItem, 1);
    const fsmOID descId = keyDesc(db, kItem, false);
    const fsmOID index = committedDBIndex(db, descId);
    ASSERT_FALSE(HasFailure());
    const fomHandle scope = dbScope(db);
    const fimIndexObj fields = fieldsOf(index);
    fomHandle h = closedH(index);
    ASSERT_EQ(fomDeleteIndex(&h), fomSuccess) << errors();
    // With the deletion committed, the index's container is gone for good. The undo called below
    // is therefore judged by the index object's fields and links, and the test reads no entries
    // through it.
    ASSERT_NO_FATAL_FAILURE(commit());

    // Filled by hand from the fields read before the deletion, standing for what the log would
    // give to the undo. The key description is named by its identifier and was not deleted with
    // the index.
    fsmLogRecDelIdx deleted{};
    deleted.idx = index;
    deleted.domain = fields.scope;
    deleted.idxOc = fields.treeContainer;
    deleted.rootPage = fields.root;
    deleted.rootPage2 = fields.oidRoot;
    deleted.desc = descId;
    ASSERT_EQ(fomUndoIndexDelete(&deleted), fomSuccess) << errors();
    const std::vector<fsmOID> back = indexesOf(scope);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].db, db);
    EXPECT_EQ(back[0].oc, fomCatalogContainer);
    EXPECT_EQ(classOf(back[0]), uint32_t(fomIndexBaseClass));
    const fimIndexObj again = fieldsOf(back[0]);
    EXPECT_EQ(again.scope, fields.scope);
    EXPECT_EQ(again.treeContainer, fields.treeContainer);
    EXPECT_EQ(again.root, fields.root);
    EXPECT_EQ(again.oidRoot, fields.oidRoot);
    h = closedH(back[0]);
    uint32_t type = 0;
    // The record filled above holds no class number, so kItem can be found only through the link
    // from the new index object to its key description.
    EXPECT_EQ(fimGetIndexType(&h, &type), fimSuccess) << errors();
    EXPECT_EQ(type, kItem);
    fomHandle owner{};
    ASSERT_EQ(fomGetContainerOid(&h, &owner), fomSuccess) << errors();
    // Reading the index object gave its catalog back: the catalog's
    // container object is read inside a bracket of the test's own.
    ASSERT_EQ(fomOpenCatOC(db, fomDBModeRead), fomSuccess) << errors();
    EXPECT_EQ(owner.oid, containerObject(db, fomCatalogContainer));
    fomCloseCatOC(db, fomDBModeRead);
    // Undone twice (recovery after a crash in the abort): still one.
    ASSERT_EQ(fomUndoIndexDelete(&deleted), fomSuccess) << errors();
    // The first repeat used the old identifier and this one uses that of the object just made;
    // neither may add a second index.
    deleted.idx = back[0];
    ASSERT_EQ(fomUndoIndexDelete(&deleted), fomSuccess) << errors();
    EXPECT_EQ(indexesOf(scope), back);

    fsmLogRecNewIdx created{back[0]};
    ASSERT_EQ(fomUndoIndexCreate(&created), fomSuccess) << errors();
    EXPECT_TRUE(indexesOf(scope).empty());
    // The same record is undone again with its index object already gone, and that must count as
    // success.
    ASSERT_EQ(fomUndoIndexCreate(&created), fomSuccess) << errors();
    EXPECT_TRUE(numbers().empty()) << errors();
}

TEST_F(IndexLife, KeyDescriptionsAndIndexesOfAScopeAreEnumerated) {
    const uint16_t db = newDatabase("d");
    fomHandle onItem = closedH(keyDesc(db, kItem, false));
    fomHandle onSub = closedH(keyDesc(db, kSub, false, {"extra"}));
    const fomHandle scope = dbScope(db);
    ASSERT_EQ(fomNewIndex(fpiTypeKeyedIndex, fimScopeDB, &scope, &onItem), fomSuccess) << errors();
    ASSERT_EQ(fomNewIndex(fpiTypeKeyedIndex, fimScopeDB, &scope, &onSub), fomSuccess) << errors();
    ASSERT_NO_FATAL_FAILURE(commit());

    auto descriptionsFor = [&](uint32_t type) {
        // The comparator is a function pointer, so it has to be handed to the constructor; a
        // default-constructed set would hold a null one. The set also yields the identifiers in
        // the order used to sort both.
        std::set<fsmOID, decltype(&less)> seen(&less);
        fomIndexItr it{};
        fomHandle h{};
        EXPECT_EQ(fomIterKeyDesc(&scope, fomOpenRead, &it, &h, type), fomSuccess) << errors();
        while (fomNextKeyDesc(&it, &h) == fomSuccess) seen.insert(fomOCBOid(h.ocb));
        // The loop stops on anything but success, so the status is checked to tell a proper end
        // from an error. The handle must be closed by then, leaving no description open.
        EXPECT_EQ(it.status, fomEnd);
        EXPECT_EQ(h.kind, fomHandleClosed);
        return std::vector<fsmOID>(seen.begin(), seen.end());
    };
    std::vector<fsmOID> both = {onItem.oid, onSub.oid};
    std::sort(both.begin(), both.end(), less);
    EXPECT_EQ(descriptionsFor(kSub), both);                              // its own and its base's
    EXPECT_EQ(descriptionsFor(kItem), std::vector<fsmOID>{onItem.oid});  // not the subclass's

    fomIndexItr it{};
    ASSERT_EQ(fomIterIndexObj(&scope, 0, &it), fomSuccess) << errors();
    fomHandle h{};
    std::vector<fsmOID> seen;
    while (fomNextIndex(&it, &h) == fomSuccess) seen.push_back(h.oid);
    // Neither side is sorted: the iterator and the array call must give the indexes in the same
    // order.
    EXPECT_EQ(seen, indexesOf(scope));
    EXPECT_EQ(seen.size(), 2u);
    ASSERT_EQ(fomDeleteAllIndexesOfDB(db), fomSuccess) << errors();
    EXPECT_TRUE(indexesOf(scope).empty());
}

// Entries of objects deleted while index upkeep was suppressed are dropped
// by the check; the others stay.
TEST_F(IndexLife, TheCheckOfAContainersIndexesDropsEntriesOfDeletedObjects) {
    const uint16_t oc = newContainer(kSysDb, "box").oc;
    std::vector<fsmOID> made;
    for (int i = 0; i < 30; i++) made.push_back(newObject(kSysDb, oc, kItem, i));
    const fsmOID index = makeIndex(fimScopeContainer, kSysDb, oc, kItem, false);
    ASSERT_NO_FATAL_FAILURE(commit());
    // While this is set, deleting an object leaves its index entries behind. It has to be cleared
    // again before the check, so that later deletions keep the indexes up to date.
    fomSetSuppressIndexUpdateOnDelete(1);
    std::vector<fsmOID> kept;
    for (size_t i = 0; i < made.size(); i++) {
        if (i % 3 != 0) {
            kept.push_back(made[i]);
            continue;
        }
        fomHandle h = closedH(made[i]);
        ASSERT_EQ(fomOpenObj(&h, fomOpenUpdate, 0, om), fomSuccess) << errors();
        ASSERT_EQ(fomDeleteObj(&h, nullptr, nullptr), fomSuccess) << errors();
    }
    fomSetSuppressIndexUpdateOnDelete(0);
    // Of the 30 objects, the 10 with i divisible by 3 are deleted and 20 kept, yet the index still
    // has 30 entries. Without this line the check could pass with nothing to drop.
    ASSERT_EQ(entries(index).objects.size(), made.size());
    ASSERT_EQ(fomValidateAllIndexesOfOC(kSysDb, oc), fomSuccess) << errors();
    std::sort(kept.begin(), kept.end(), less);
    EXPECT_EQ(sortedEntries(index), kept);
    // The identifier tree must shrink along with the key tree, to 20 entries each.
    EXPECT_EQ(entries(index).oidEntries, kept.size());
    EXPECT_EQ(fieldsOf(index).schemaVersion, ftm_schema_version_number());
}

/* ---- Objects of the whole federated database ------------------------------------------ */

TEST_F(IndexLife, TheFederationWalkVisitsEveryObjectOfEveryDatabaseOnce) {
    const uint16_t a = newDatabase("a");
    const uint16_t empty = newDatabase("empty");
    const uint16_t b = newDatabase("b");
    (void)empty;
    // Keyed by database and container with duplicates kept, so equal multisets mean the right
    // number of objects per container, in whatever order the walk met them.
    std::multiset<std::pair<uint16_t, uint16_t>> items, subs;
    auto make = [&](uint16_t db, uint16_t oc, int n) {
        for (int i = 0; i < n; i++) {
            // Every third object is a kSub, starting with the first: 14 of 40, 3 of 7 and 9 of 25.
            // That makes 72 objects for a walk over kItem, which includes the subclass, and 26 for
            // one over kSub.
            const uint32_t type = i % 3 == 0 ? kSub : kItem;
            const fsmOID o = newObject(db, oc, type, i);
            items.insert({o.db, o.oc});
            if (type == kSub) subs.insert({o.db, o.oc});
        }
    };
    make(a, newContainer(a, "one").oc, 40);
    make(a, newContainer(a, "two").oc, 7);
    make(b, newContainer(b, "three").oc, 25);
    newObject(kSysDb, newContainer(kSysDb, "global").oc, kItem, 0);  // database 1: not walked
    ASSERT_NO_FATAL_FAILURE(commit());

    auto walk = [&](uint32_t filter, uint8_t mode) {
        std::multiset<std::pair<uint16_t, uint16_t>> seen;
        std::set<std::vector<uint16_t>> distinct;
        fomItHandle it{};
        fomHandle h{};
        fomResult r = fomIterObjinFD(om->fdNumber, mode, 1, &it, &h, nullptr, filter);
        while (r == fomSuccess) {
            // In mode 0 the objects aren't opened, so the identifier comes from the handle and the
            // class from the iterator's longFlag; otherwise both are read from the open object.
            const fsmOID o = mode == 0 ? h.oid : fomOCBOid(h.ocb);
            const uint32_t type = mode == 0 ? it.longFlag : fomOCBShape(h.ocb)->typeN;
            if (type == kItem || type == kSub) {
                seen.insert({o.db, o.oc});
                distinct.insert({o.db, o.oc, o.page, o.slot});
            }
            r = fomNextObjinFD(&it, &h);
        }
        EXPECT_EQ(r, fomEnd) << errors();
        // An object visited twice would count twice in seen but once in distinct, so equal sizes
        // prove that there were no repeats.
        EXPECT_EQ(distinct.size(), seen.size());
        return seen;
    };
    EXPECT_EQ(walk(kItem, fomOpenRead), items);
    EXPECT_EQ(walk(kSub, 0), subs);
    // The C interface's federation scan.
    fciIterator it{};
    ASSERT_EQ(fciFDScanItrInit(om->fdNumber, kSub, fvMode(1), &it), 1) << errors();
    std::multiset<std::pair<uint16_t, uint16_t>> seen;
    while (fciFDScanItrNext(&it)) {
        const fsmOID o = fomOCBOid(it.handle.ocb);
        seen.insert({o.db, o.oc});
    }
    EXPECT_EQ(seen, subs);
    // Asking again after the end must give 0 again and not restart the scan.
    EXPECT_EQ(fciFDScanItrNext(&it), 0);
}

TEST_F(IndexLife, TheFederationWalkOfAFederationWithoutObjectsEndsAtOnce) {
    newDatabase("a");
    ASSERT_NO_FATAL_FAILURE(commit());
    fomItHandle it{};
    fomHandle h{};
    // With nothing to visit, the first call itself returns fomEnd; a caller must test that result
    // before it uses the handle.
    EXPECT_EQ(fomIterObjinFD(om->fdNumber, 1, 1, &it, &h, nullptr, kItem), fomEnd) << errors();
    EXPECT_EQ(fomIterObjinFD(om->fdNumber + 1, 1, 1, &it, &h, nullptr, kItem), fomFailure);
    // One message in total: the unknown federation number signals it, and the empty walk before it
    // signalled none.
    EXPECT_EQ(numbers(), std::vector<uint32_t>{fomMsgBadFDId});
}

}  // namespace
