// Attaching a database file under a new id: a database made in this
// federation, committed, copied to a new file and attached as if it came
// from another federated database with the same schema. The copy keeps
// the old id in every stored identifier until the attach renumbers them.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fvtest.h"
#include "scope_fixture.h"
#include "objects/fom_assoc.h"
#include "objects/fom_attach.h"
#include "objects/fom_index.h"
#include "objects/fom_inline.h"
#include "objects/fom_iter.h"
#include "objects/fom_name.h"
#include "objects/fom_tran.h"
#include "objects/fom_var.h"
#include "transactions/fjm.h"
#include "storage/containers/fsm_file.h"
#include "storage/containers/fsm_oc.h"
#include "storage/format/fsm_pgfmt.h"

namespace {

using namespace scopes;

// A class holding identifiers in every place the attach renumbers: an
// embedded identifier, a varray of identifiers, and inline long to-one and
// to-many associations (one-way).
constexpr uint32_t kHolder = 1900560;
constexpr uint32_t kToOne = 0x1C000D01, kToMany = 0x0C000D02;
constexpr uint32_t kLink = 0x0C000D03;  // a one-way association in the default array
enum { hEmbedded = 1, hIds, hToOne, hToMany };

const ftmEntry *holderShape() {
    static const ftmEntry *shape = [] {
        ftmEntry *idBase = ftmFindEntry(5001);
        auto ref = [&](uint32_t flags) {
            ftmAlignData a = rec(ftmAtStruct | ftmAtLongOid | flags, idBase);
            a.oidBase = idBase;
            return a;
        };
        auto inlineMember = [](uint32_t type, uint32_t number, bool toMany) {
            ftmAssocShape *s = ftmAddAssocEntry(number);
            s->inline_mode = 3;
            s->to_many = toMany;
            ftmAlignData r = rec(type | ftmAtInline);
            r.assoc = s;
            return r;
        };
        ftmEntry *e = complete(kHolder, {base(ftmFindEntry(fpiTypeObj)), ref(0),
                                         ref(ftmAtVArray), inlineMember(ftmAtInt64, kToOne, false),
                                         inlineMember(ftmAtVArray | ftmAtInt64, kToMany, true)});
        static uintptr_t table[2];
        std::vector<uint8_t> sample(e->local_size + 8, 0);
        const uintptr_t *vt = table;
        memcpy(sample.data(), &vt, sizeof vt);
        ftmStealVtbls(kHolder, sample.data());
        return e;
    }();
    return shape;
}

std::vector<uint8_t> fileBytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void copyFile(const std::string &from, const std::string &to) {
    const std::vector<uint8_t> bytes = fileBytes(from);
    std::ofstream out(to, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

class Attach : public IndexScopes {
protected:
    Attach() { journal = true; }

    static constexpr uint16_t kNewId = 40;

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(IndexScopes::SetUp());
        ASSERT_NE(holderShape(), nullptr);
    }

    uint16_t databaseAt(const char *name, const std::string &path) {
        const int32_t weight = 1;
        const int db = fomNewDB(om->fdNumber, kBootPartition, name, "", path.c_str(), nullptr, 0,
                                0, &weight, 0);
        EXPECT_GT(db, 1) << errors();
        return uint16_t(db);
    }

    static fsmOID as(const fsmOID &oid, uint16_t db) { return fsmOID{db, oid.oc, oid.page, oid.slot}; }

    // The member's bytes in an open object of the holder class.
    static uint8_t *field(const fomHandle &h, int member) {
        return static_cast<uint8_t *>(h.data) + holderShape()->aligns[member].offset;
    }
    static fomVCB *array(const fomHandle &h, int member) {
        fomVCB *v;
        memcpy(&v, field(h, member), sizeof v);
        return v;
    }
    static fsmOID oidAt(const uint8_t *at) {
        fsmOID o;
        memcpy(&o, at, sizeof o);
        return o;
    }
    // The identifiers of a varray member of an open holder.
    static std::vector<fsmOID> idsOf(const fomHandle &h, int member, bool inlineArray) {
        std::vector<fsmOID> out;
        fomVCB *v = array(h, member);
        if (v->handle.slot == fomVarrayAbsent) return out;
        EXPECT_EQ(fomOpenVar(v, nullptr), fomSuccess);
        const uint8_t *bytes = static_cast<const uint8_t *>(fomVarBytes(v));
        uint32_t count = 0;
        memcpy(&count, bytes, sizeof count);
        const uint8_t *first =
            inlineArray ? bytes + 4 : static_cast<const uint8_t *>(ftmGetVArrayHead(v));
        for (uint32_t i = 0; i < count; i++) out.push_back(oidAt(first + 8 * i));
        return out;
    }
    // The entries of an open object's association array.
    static std::vector<std::pair<uint32_t, fsmOID>> links(const fomHandle &h) {
        std::vector<std::pair<uint32_t, fsmOID>> out;
        fomVCB *a = fomVcbN(h.ocb, 0);
        if (a->handle.slot == fomVarrayAbsent) return out;
        EXPECT_EQ(fomOpenVar(a, nullptr), fomSuccess);
        for (uint32_t i = 0; i < fomAssocCount(a); ++i) {
            uint32_t n = 0;
            fsmOID o{};
            fomAssocEntryAt(a, i, &n, &o);
            if (n != 0) out.emplace_back(n, o);
        }
        return out;
    }

    // The source database: a container with three indexed objects, a
    // holder naming them, links, names in a scope of its own and of
    // another database, and indexes of the database, the container and
    // the federation. Committed.
    struct Source {
        uint16_t db = 0, other = 0;
        fsmOID box{}, items[3]{}, holder{}, foreign{};
        fsmOID dbIndex{}, ocIndex{}, fdIndex{};
    };
    Source makeSource(const std::string &path) {
        Source s;
        s.db = databaseAt("source", path);
        s.other = newDatabase("other");
        s.box = newContainer(s.db, "box", true);
        s.foreign = newContainer(s.other, "elsewhere", true);
        const int32_t keys[] = {30, 10, 20};
        for (int i = 0; i < 3; i++)
            s.items[i] = newObject(s.db, s.box.oc, i == 2 ? kSub : kItem, keys[i]);

        // The holder: every place of identifiers.
        fomHandle nearH = closedH(fsmOID{s.db, s.box.oc, 0, 0});
        fomHandle h{};
        EXPECT_EQ(fomNewObj(kHolder, &nearH, &h, 0, 0, 0, nullptr), fomSuccess) << errors();
        s.holder = fomOCBOid(h.ocb);
        memcpy(field(h, hEmbedded), &s.items[0], sizeof(fsmOID));
        memcpy(field(h, hToOne), &s.items[1], sizeof(fsmOID));
        for (const fsmOID &to : {s.items[2], s.items[0]})
            EXPECT_EQ(fomIAssoc1(kToMany, array(h, hToMany), &to, 1), fomSuccess) << errors();
        fomVCB *ids = array(h, hIds);
        uint32_t stored = 0, mem = 0;
        fomVarraySizesFor(ids, 2, &stored, &mem);
        EXPECT_EQ(fomNewVar(ids, stored, mem), fomSuccess) << errors();
        const uint32_t two = 2;
        memcpy(fomVarBytes(ids), &two, sizeof two);
        auto *first = static_cast<uint8_t *>(ftmGetVArrayHead(ids));
        memcpy(first, &s.items[1], sizeof(fsmOID));
        memcpy(first + 8, &s.foreign, sizeof(fsmOID));
        EXPECT_EQ(fomAssoc1(kLink, fomVcbN(h.ocb, 0), &s.items[2]), fomSuccess) << errors();
        EXPECT_EQ(fomAssoc1(kLink, fomVcbN(h.ocb, 0), &s.foreign), fomSuccess) << errors();
        EXPECT_EQ(fomCloseObj(&h, 0, om), fomSuccess);

        // Names: items[0] in the container's scope, items[1] in a scope of
        // the other database.
        fomHandle first0 = closedH(s.items[0]), second = closedH(s.items[1]);
        const fomHandle boxScope = closedH(s.box), otherScope = closedH(s.foreign);
        EXPECT_EQ(fomNameObj("first", &first0, &boxScope), fomSuccess) << errors();
        EXPECT_EQ(fomNameObj("far", &second, &otherScope), fomSuccess) << errors();

        s.dbIndex = makeIndex(fimScopeDB, s.db, 0, kItem, true);
        s.ocIndex = makeIndex(fimScopeContainer, s.db, s.box.oc, kItem, false);
        s.fdIndex = makeIndex(fimScopeFD, 0, 0, kItem, false);
        return s;
    }

    // The administration back end's calling order for one file, up to and
    // including step last: 0, or the step that failed (2 to 10).
    static int attachSteps(const std::string &path, uint16_t newId, uint16_t *oldId,
                           int last = 10) {
        uint32_t olds[1] = {0}, news[1] = {newId};
        fomDBMap map{1, olds, news};
        if (fomGetOldDBIDs(newId, "", path.c_str(), &map, 0) != fomSuccess) return 2;
        *oldId = uint16_t(olds[0]);
        const int32_t weight = 1;
        if (fomAttachDB("copy", newId, kBootPartition, "", path.c_str(), &weight, *oldId, 0) !=
            fomSuccess)
            return 3;
        if (last == 3) return 0;
        if (fomAttachFixCatalog(&map, 0) != fomSuccess) return 4;
        fomAttachNameFixList names{};
        if (fomAttachDiffDB(&map) != 1) return 5;
        if (fomAttachFixObjects(&map, 0, &names) != fomSuccess) return 6;
        if (fomAttachFixDBIndexes(newId) != fomSuccess) return 7;
        if (fomAttachFixOCIndexes(newId) != fomSuccess) return 8;
        if (fomAttachFixFDIndexes(newId) != fomSuccess) return 9;
        const fomResult named = fomAttachProcessNames(&names, &map);
        fomAttachFreeNames(&names);
        return named == fomSuccess ? 0 : 10;
    }
    void attach(const std::string &path, uint16_t newId, uint16_t *oldId) {
        ASSERT_EQ(attachSteps(path, newId, oldId), 0) << errors();
    }

    std::vector<fsmOID> indexesOf(int kind, const fsmOID &where) {
        fomHandle scope{};
        if (kind == fimScopeContainer) {
            scope = closedH(where);
        } else {
            scope.kind = uint8_t(kind == fimScopeDB ? fimScopeHandleDB : fimScopeHandleFD);
            scope.oid = fsmOID{where.db, 0, 0, 0};
        }
        uint32_t count = 0;
        fsmOID *ids = nullptr;
        EXPECT_EQ(fomGetIndexAllIndexesInScope(&count, &ids, &scope), fomSuccess) << errors();
        std::vector<fsmOID> out(ids, ids + count);
        free(ids);
        return out;
    }

    // The objects of the class (and its subclasses) in db, by a walk.
    std::vector<fsmOID> scanOf(uint16_t db) {
        std::vector<fsmOID> out;
        const fomHandle start = closedH(fsmOID{db, 0, 0, 0});
        fomItHandle it{};
        fomHandle item{};
        fomResult r = fomIterD(&start, 1, 1, &it, &item, nullptr, 0);
        while (r == fomSuccess) {
            const uint32_t type = fomOCBShape(item.ocb)->typeN;
            if (type == kItem || type == kSub) out.push_back(fomOCBOid(item.ocb));
            r = fomNextD(&it, &item);
        }
        EXPECT_EQ(r, fomEnd) << errors();
        return out;
    }
    static std::vector<fsmOID> sorted(std::vector<fsmOID> v) {
        std::sort(v.begin(), v.end(), [](const fsmOID &a, const fsmOID &b) {
            return std::tie(a.db, a.oc, a.page, a.slot) < std::tie(b.db, b.oc, b.page, b.slot);
        });
        return v;
    }
    // Whether the global catalog holds a location of db.
    bool located(uint16_t db) {
        EXPECT_EQ(fomOpenCatOC(kSysDb, 1), fomSuccess) << errors();
        const fomResult r = fomProbeCatLocObj(kSysDb, nullptr, db, 0);
        fomCloseCatOC(kSysDb, 1);
        EXPECT_NE(r, fomFailure) << errors();
        return r == fomSuccess;
    }
    // The steps an attach is stopped after: the file's own renumbering
    // only (its before-images are the journal's last records), and all.
    static constexpr int kStops[] = {3, 10};

    // After an aborted attach the file is as it was, byte for byte: page 0
    // (id, page count, write counter), every root record and every page.
    void expectUntouched(const std::string &path, const std::vector<uint8_t> &before) const {
        const std::vector<uint8_t> after = fileBytes(path);
        ASSERT_EQ(after.size(), before.size());
        const auto differs = std::mismatch(after.begin(), after.end(), before.begin());
        EXPECT_TRUE(differs.first == after.end())
            << "page " << (differs.first - after.begin()) / pageSize << " byte "
            << (differs.first - after.begin()) % pageSize << " differs";
    }

    // Every object of an index, in key order, after the index is opened
    // by its index object.
    std::vector<fsmOID> indexed(const fsmOID &index, size_t *oidEntries) {
        const bool catalog = index.oc == fomCatalogContainer;
        if (catalog) {
            EXPECT_EQ(fomOpenCatOC(index.db, 1), fomSuccess);
        }
        const Entries e = entries(index);
        if (catalog) fomCloseCatOC(index.db, 1);
        *oidEntries = e.oidEntries;
        return e.objects;
    }
};

TEST_F(Attach, EveryStoredIdentifierNamesTheNewIdAndIndexesFollow) {
    const std::string original = dir.file("source.fv"), copy = dir.file("copy.fv");
    const Source s = makeSource(original);
    ASSERT_NO_FATAL_FAILURE(commit());
    copyFile(original, copy);

    uint16_t oldId = 0;
    ASSERT_NO_FATAL_FAILURE(attach(copy, kNewId, &oldId));
    EXPECT_EQ(oldId, s.db);
    ASSERT_NO_FATAL_FAILURE(commit());
    releaseObjects();

    // The holder: embedded, varray, inline to-one and to-many identifiers.
    fomHandle h = closedH(as(s.holder, kNewId));
    ASSERT_EQ(fomOpenObj(&h, 1, 0, om), fomSuccess) << errors();
    EXPECT_EQ(oidAt(field(h, hEmbedded)), as(s.items[0], kNewId));
    EXPECT_EQ(oidAt(field(h, hToOne)), as(s.items[1], kNewId));
    EXPECT_EQ(idsOf(h, hToMany, true),
              (std::vector<fsmOID>{as(s.items[2], kNewId), as(s.items[0], kNewId)}));
    // An identifier of a database outside the attach keeps its id.
    EXPECT_EQ(idsOf(h, hIds, false), (std::vector<fsmOID>{as(s.items[1], kNewId), s.foreign}));
    const auto holderLinks = links(h);
    ASSERT_EQ(holderLinks.size(), 2u);
    EXPECT_EQ(holderLinks[0].second, as(s.items[2], kNewId));
    EXPECT_EQ(holderLinks[1].second, s.foreign);
    fomCloseObj(&h, 0, om);

    // The name in the database's own scope moved to the new identifier;
    // the name in the other database's scope is gone with its entry.
    fsmOID named{};
    const fsmOID box = as(s.box, kNewId);
    ASSERT_EQ(fomGetByName(&box, fomNameHashKind, "first", 5, &named), fomSuccess)
        << errors();
    EXPECT_EQ(named, as(s.items[0], kNewId));
    fomHandle far = closedH(as(s.items[1], kNewId));
    ASSERT_EQ(fomOpenObj(&far, 1, 0, om), fomSuccess) << errors();
    for (const auto &link : links(far))
        EXPECT_NE(link.first & fomAssocMatchMask, fomAssocNamedInScope & fomAssocMatchMask);
    fomCloseObj(&far, 0, om);
    // The original keeps its name there.
    ASSERT_EQ(fomGetByName(&s.foreign, fomNameHashKind, "far", 3, &named), fomSuccess) << errors();
    EXPECT_EQ(named, s.items[1]);

    // Every index of the attached database equals a walk of its objects,
    // in both trees; the federation's index gained them.
    const std::vector<fsmOID> objects = sorted(scanOf(kNewId));
    ASSERT_EQ(objects.size(), 3u);
    const std::vector<fsmOID> dbIndexes = indexesOf(fimScopeDB, fsmOID{kNewId, 0, 0, 0});
    ASSERT_EQ(dbIndexes.size(), 1u);
    EXPECT_EQ(dbIndexes[0], as(s.dbIndex, kNewId));
    const std::vector<fsmOID> ocIndexes = indexesOf(fimScopeContainer, as(s.box, kNewId));
    ASSERT_EQ(ocIndexes.size(), 1u);
    for (const fsmOID &index : {dbIndexes[0], ocIndexes[0]}) {
        size_t oidEntries = 0;
        const std::vector<fsmOID> in = indexed(index, &oidEntries);
        EXPECT_EQ(sorted(in), objects) << index;
        EXPECT_EQ(oidEntries, objects.size()) << index;
        // Key order: 10, 20, 30.
        EXPECT_EQ(in, (std::vector<fsmOID>{as(s.items[1], kNewId), as(s.items[2], kNewId),
                                           as(s.items[0], kNewId)}));
    }
    size_t fdOidEntries = 0;
    std::vector<fsmOID> expected = scanOf(s.db);
    for (const fsmOID &o : objects) expected.push_back(o);
    EXPECT_EQ(sorted(indexed(s.fdIndex, &fdOidEntries)), sorted(expected));
    EXPECT_EQ(fdOidEntries, expected.size());
}

// Bad input changes nothing: a file of another page size is refused
// before it is opened, and an attach that aborts leaves the file byte for
// byte as it was and the catalog without the new database.
TEST_F(Attach, APageSizeMismatchIsRefusedAndAnAbortedAttachLeavesTheFileAsItWas) {
    const std::string original = dir.file("source.fv"), copy = dir.file("copy.fv");
    ASSERT_NO_FATAL_FAILURE(makeSource(original));
    ASSERT_NO_FATAL_FAILURE(commit());
    copyFile(original, copy);
    const std::vector<uint8_t> before = fileBytes(copy);

    // The same file with a page header that adds up to 4096 bytes.
    const std::string small = dir.file("small.fv");
    {
        std::vector<uint8_t> bytes = before;
        fsmPG header;
        memcpy(&header, bytes.data(), sizeof header);
        header.freeBytes = uint16_t(header.freeBytes - (pageSize - 4096));
        memcpy(bytes.data(), &header, sizeof header);
        std::ofstream out(small, std::ios::binary);
        out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    }
    uint32_t olds[1] = {0}, news[1] = {kNewId};
    fomDBMap map{1, olds, news};
    signalled().clear();
    EXPECT_EQ(fomGetOldDBIDs(kNewId, "", small.c_str(), &map, 0), fomFailure);
    ASSERT_FALSE(signalled().empty());
    EXPECT_EQ(signalled().back().number, 2304);
    EXPECT_EQ(olds[0], 0u);

    uint16_t oldId = 0;
    for (const int last : kStops) {
        SCOPED_TRACE("aborted after step " + std::to_string(last));
        ASSERT_EQ(attachSteps(copy, kNewId, &oldId, last), 0) << errors();
        releaseObjects();
        ASSERT_EQ(fomAbortTran(0), fomSuccess) << errors();
        expectUntouched(copy, before);
        ASSERT_NO_FATAL_FAILURE(bootAndBegin(fomDBModeUpdate));
        EXPECT_FALSE(located(kNewId));
    }
    // The attach runs again from the untouched file.
    ASSERT_NO_FATAL_FAILURE(attach(copy, kNewId, &oldId));
    ASSERT_NO_FATAL_FAILURE(commit());
    EXPECT_EQ(sorted(scanOf(kNewId)).size(), 3u);
}

// A process killed in the middle of an attach: recovery in a new process
// rolls the journal back, record 131 and the before-images after it among
// its records, and leaves the file byte for byte as it was.
TEST_F(Attach, RecoveryAfterAProcessKilledMidAttachLeavesTheFileAsItWas) {
    const std::string original = dir.file("source.fv"), copy = dir.file("copy.fv");
    ASSERT_NO_FATAL_FAILURE(makeSource(original));
    ASSERT_NO_FATAL_FAILURE(commit());
    copyFile(original, copy);
    const std::vector<uint8_t> before = fileBytes(copy);
    releaseObjects();
    fjmSetRecoveryDriver(fomRecoverManyLogs);

    for (const int last : kStops) {
        SCOPED_TRACE("killed after step " + std::to_string(last));
        // The session's transaction (after the first pass, the one the
        // recovery leaves running) ends before the child boots.
        ASSERT_EQ(fomCommitTran(0, 0), fomSuccess) << errors();
        ASSERT_EQ(fomResetBoot(), fomSuccess) << errors();
        const fvtest::ChildResult child = fvtest::runInChild([&] {
            if (fomResetBoot() != fomSuccess) _exit(20);
            int32_t id = 0;
            uint32_t fd = 0;
            if (fomBeginTran(&id, 0, 0) != fomSuccess ||
                fomGetFDID(nullptr, bootFile.c_str(), &fd, fomDBModeUpdate, nullptr) != fomSuccess)
                _exit(21);
            uint16_t oldId = 0;
            const int step = attachSteps(copy, kNewId, &oldId, last);
            if (step != 0) _exit(step);
            kill(getpid(), SIGKILL);
            _exit(22);
        });
        ASSERT_TRUE(child.signaled) << fvtest::describeChildEnd(child) << child.err;

        static std::vector<int> states;
        states.clear();
        ASSERT_EQ(fomRecoverLocal(nullptr, bootFile.c_str(), nullptr,
                                  [](uint32_t, int state) { states.push_back(state); }),
                  fomSuccess)
            << errors();
        EXPECT_EQ(states, std::vector<int>{1});
        expectUntouched(copy, before);
    }
    fjmSetRecoveryDriver(nullptr);
    uint32_t fd = 0;
    ASSERT_EQ(fomGetFDID(nullptr, bootFile.c_str(), &fd, fomDBModeUpdate, nullptr), fomSuccess)
        << errors();
    EXPECT_FALSE(located(kNewId));
    uint16_t oldId = 0;
    ASSERT_NO_FATAL_FAILURE(attach(copy, kNewId, &oldId));
    ASSERT_NO_FATAL_FAILURE(commit());
    EXPECT_EQ(scanOf(kNewId).size(), 3u);
}

}  // namespace
