// Shaping programs: the latest and deleted shapes of an evolved class, and
// the programs the type manager builds from two shapes of a class.
#include <cstring>
#include <vector>

#include "ftm_entries.h"
#include "ftm_fixture.h"

namespace {

// A chain of versions as the schema load links them: each version's link
// names its newer version, the newer one's link its older one.
void linkVersions(const std::vector<ftmEntry *> &versions) {
    for (size_t k = 0; k < versions.size(); ++k) {
        ftmEntry *e = versions[k];
        if (e->classChange == nullptr) e->classChange = new ftmClassChange{};
        e->latest = k + 1 == versions.size() ? 1 : 0;
        if (k + 1 < versions.size()) e->classChange->newer = versions[k + 1];
        if (k > 0) e->classChange->older = versions[k - 1];
    }
    set_multiple_shapes();
}

// The upgrade state a test sets: a mode and one protected type; the
// stored schema's empty lists and the normal mode come back at the end.
void setMode(int mode) {
    if (mode == ftmModeUpgrade) ftm_set_upgrade_mode();
    else if (mode == ftmModePostUpgrade) ftmSetPostUpgradeMode();
    else ftm_unset_upgrade_mode();
}

class ScopedUpgradeState {
public:
    explicit ScopedUpgradeState(uint32_t protectedType) {
        ftmSetUpgradeLists(nullptr, 0, &protectedType, 1);
    }
    ~ScopedUpgradeState() {
        ftmSetUpgradeLists(nullptr, 0, nullptr, 0);
        ftm_unset_upgrade_mode();
    }
};

using Shapes = TypeManager;

TEST_F(Shapes, LatestAndDeletedShapesOfAnEvolvedClass) {
    ScopedUpgradeState state(1710001);
    ftmEntry *v1 = complete(1710001, {rec(ftmAtInt32)});
    ftmEntry *v2 = complete(1710002, {rec(ftmAtInt32)});
    ftmEntry *v3 = complete(1710003, {rec(ftmAtInt32)});
    linkVersions({v1, v2, v3});
    EXPECT_EQ(ftmLatest_shape_num(1710001), 1710003u);
    EXPECT_EQ(ftmLatest_shape_num(1710003), 1710003u);
    EXPECT_EQ(ftmLatest_shape_num(4242), 0u);
    EXPECT_EQ(ftmIsMostRecentShape(1710001), 0);
    EXPECT_EQ(ftmIsMostRecentShape(1710003), 1);
    EXPECT_EQ(ftmIsMostRecentShape(4242), 0);
    EXPECT_EQ(ftmIsDeletedShape(1710001), 0);

    // The latest shape deleted: itself and every older shape are to be
    // deleted, except a protected one while no upgrade runs.
    v3->deleted = 1;
    const struct {
        int mode;
        uint32_t type;
        int deleted;
    } cases[] = {
        {0, 1710003, 1}, {0, 1710002, 1}, {0, 1710001, 0},
        {1, 1710001, 1}, {2, 1710001, 1}, {0, 4242, 0},
    };
    for (const auto &c : cases) {
        setMode(c.mode);
        EXPECT_EQ(ftmIsDeletedShape(c.type), c.deleted) << c.mode << " " << c.type;
    }
    // With empty lists nothing is protected.
    setMode(ftmModeNormal);
    ftmSetUpgradeLists(nullptr, 0, nullptr, 0);
    EXPECT_EQ(ftmIsDeletedShape(1710001), 1);
    EXPECT_EQ(ftm_require_verification(1710001), 0);
    v3->deleted = 0;
}

/* ---- Programs ----------------------------------------------------------------------------- */

ftmEntry *idBase() { return ftmFindEntry(5001); }
ftmEntry *shortIdBase() { return ftmFindEntry(5002); }

ftmAlignData member(uint32_t id, uint32_t type, ftmEntry *ref = nullptr, uint32_t count = 1) {
    ftmAlignData a = rec(type, ref, count);
    a.id = id;
    return a;
}
ftmAlignData longRef(uint32_t id) {
    ftmAlignData a = member(id, ftmAtStruct | ftmAtLongOid, idBase());
    a.oidBase = idBase();
    return a;
}
ftmAlignData shortRef(uint32_t id) {
    ftmAlignData a = member(id, ftmAtStruct, shortIdBase());
    a.oidBase = shortIdBase();
    return a;
}
ftmAlignData refVArray(uint32_t id) {
    ftmAlignData a = member(id, ftmAtVArray | ftmAtStruct, idBase());
    a.oidBase = idBase();
    return a;
}
// The object base every persistent class starts with, member id 1.
ftmAlignData objectBase() {
    ftmAlignData a = base(ftmFindEntry(1001));
    a.id = 1;
    return a;
}

// A default value of a member, recorded in the change list of the newer
// version's link.
template <typename T> void addDefault(ftmEntry *newer, uint32_t id, uint32_t layoutType, T value) {
    if (newer->classChange->changes == nullptr) newer->classChange->changes = new ftmChangeList{};
    auto *r = new ftmChangeDefault{};
    r->header.memberId = id;
    r->header.kind = ftmChangeKindDefault;
    r->layoutType = layoutType;
    memcpy(r->value, &value, sizeof value);
    r->header.next = newer->classChange->changes->head;
    newer->classChange->changes->head = &r->header;
}

// A non-inline association of an entry.
ftmAssocShape *assocOf(ftmEntry *e, uint32_t word, uint32_t memberId) {
    ftmAssocShape *a = ftmCreateAssocEntry(word);
    EXPECT_NE(a, nullptr);
    a->memberId = memberId;
    a->next = e->assocList;
    e->assocList = a;
    return a;
}

std::vector<uint32_t> opcodes(const ftmShapingProg *prog) {
    std::vector<uint32_t> out;
    for (uint32_t j = 0; j < prog->nElements; ++j) out.push_back(prog->elements[j].opcode);
    return out;
}

ftmShapingProg *programOf(ftmEntry *p, ftmEntry *q) {
    ftmShapingProg *prog = nullptr;
    EXPECT_EQ(ftmGetShapingProg(p, q, &prog), ftmOK);
    EXPECT_NE(prog, nullptr);
    return prog;
}

using Programs = TypeManager;

TEST_F(Programs, AnAddedMemberWithADefaultIsOneStepAfterTheCopiesOfTheKeptOnes) {
    ftmEntry *v1 = complete(1711001, {objectBase(), member(2, ftmAtInt32), member(3, ftmAtInt16)});
    ftmEntry *v2 = complete(1711002, {objectBase(), member(2, ftmAtInt32), member(3, ftmAtInt16),
                                      member(4, ftmAtInt32), member(5, ftmAtInt8)});
    linkVersions({v1, v2});
    addDefault<int32_t>(v2, 4, ftmAtInt32, 7);
    // Equal shapes need no program; the caller copies.
    ftmShapingProg *none = reinterpret_cast<ftmShapingProg *>(1);
    EXPECT_EQ(ftmGetShapingProg(v2, v2, &none), 0);
    EXPECT_EQ(none, nullptr);

    ftmShapingProg *prog = programOf(v1, v2);
    ASSERT_NE(prog, nullptr);
    EXPECT_EQ(prog->target, v2);
    // Member 5 has no default: no step.
    ASSERT_EQ(opcodes(prog), (std::vector<uint32_t>{30, 30, 30, 27}));
    const ftmShapingElement &added = prog->elements[3];
    EXPECT_EQ(added.memberId, 4u);
    EXPECT_EQ(added.newOffset, ftmMemberOffset(1711002, 4));
    EXPECT_EQ(added.count, 1u);
    EXPECT_EQ(added.oldSize, uint32_t(ftmAtInt32));
    EXPECT_EQ(added.newSize, uint32_t(ftmAtInt32));
    int32_t value = 0;
    memcpy(&value, added.sub, sizeof value);
    EXPECT_EQ(value, 7);
    const ftmShapingElement &kept = prog->elements[1];
    EXPECT_EQ(kept.oldOffset, ftmMemberOffset(1711001, 2));
    EXPECT_EQ(kept.newOffset, ftmMemberOffset(1711002, 2));
    EXPECT_EQ(kept.oldSize, 4u);
    // The object base's association-array word lies in the first copy: it
    // is moved to the new object's own block.
    ASSERT_EQ(prog->nVArrayMoves, 1u);
    EXPECT_EQ(prog->varrayMoves[0].oldOffset, uint32_t(ftmDefaultVarrayOffset));
    EXPECT_EQ(prog->varrayMoves[0].newOffset, uint32_t(ftmDefaultVarrayOffset));
    EXPECT_EQ(prog->varrayMoves[0].oldSize, 8u);
    // Kept in the old shape's link: asked again, the same program.
    EXPECT_EQ(v1->classChange->shapingProg, prog);
    EXPECT_EQ(programOf(v1, v2), prog);
    EXPECT_TRUE(signalled().empty());
}

TEST_F(Programs, MembersChangedBetweenShapes) {
    // A table of one member in the old shape and one in the new, with the
    // step the program gives it.
    struct Case {
        const char *what;
        std::vector<ftmAlignData> older, newer;
        uint32_t opcode, count, oldSize, newSize;
    };
    const Case cases[] = {
        {"array grown",
         {member(2, ftmAtArray | ftmAtInt16, nullptr, 2)},
         {member(2, ftmAtArray | ftmAtInt16, nullptr, 4)},
         30,
         2,
         2,
         2},
        {"long reference turned short", {longRef(2)}, {shortRef(2)}, 3, 1, 8, 4},
        {"short reference turned long", {shortRef(2)}, {longRef(2)}, 4, 1, 4, 8},
        {"int16 became int32",
         {member(2, ftmAtInt16)},
         {member(2, ftmAtInt32)},
         8,
         1,
         ftmAtInt16,
         ftmAtInt32},
        {"varray of int16 became int64",
         {member(2, ftmAtVArray | ftmAtInt16)},
         {member(2, ftmAtVArray | ftmAtInt64)},
         9,
         1,
         ftmAtInt16,
         ftmAtInt64},
        {"varray kept",
         {member(2, ftmAtVArray | ftmAtInt16)},
         {member(2, ftmAtVArray | ftmAtInt16)},
         11,
         1,
         8,
         8},
        {"varray of int32 removed", {member(2, ftmAtVArray | ftmAtInt32)}, {}, 10, 1, 0, 0},
        {"varray of references removed", {refVArray(2)}, {}, 2, 1, 0, 0},
    };
    uint32_t type = 1712000;
    for (const Case &c : cases) {
        std::vector<ftmAlignData> o{objectBase()}, n{objectBase()};
        o.insert(o.end(), c.older.begin(), c.older.end());
        n.insert(n.end(), c.newer.begin(), c.newer.end());
        ftmEntry *v1 = complete(++type, o);
        ftmEntry *v2 = complete(++type, n);
        linkVersions({v1, v2});
        ftmShapingProg *prog = programOf(v1, v2);
        ASSERT_NE(prog, nullptr) << c.what;
        ASSERT_EQ(prog->nElements, 2u) << c.what;
        const ftmShapingElement &e = prog->elements[1];
        EXPECT_EQ(e.opcode, c.opcode) << c.what;
        EXPECT_EQ(e.count, c.count) << c.what;
        EXPECT_EQ(e.oldSize, c.oldSize) << c.what;
        EXPECT_EQ(e.newSize, c.newSize) << c.what;
        EXPECT_EQ(e.oldOffset, v1->aligns[1].offset) << c.what;
        if (c.newer.empty()) EXPECT_EQ(e.newOffset, 0u) << c.what;
        else EXPECT_EQ(e.newOffset, v2->aligns[1].offset) << c.what;
    }
    EXPECT_TRUE(signalled().empty());
}

TEST_F(Programs, AReferenceShortInAMiddleVersionIsKeptOnlyWithinItsContainer) {
    ftmEntry *v1 = complete(1713001, {objectBase(), longRef(2)});
    ftmEntry *v2 = complete(1713002, {objectBase(), shortRef(2)});
    ftmEntry *v3 = complete(1713003, {objectBase(), longRef(2)});
    linkVersions({v1, v2, v3});
    EXPECT_EQ(opcodes(programOf(v1, v3)), (std::vector<uint32_t>{30, 14}));
    EXPECT_EQ(opcodes(programOf(v2, v3)), (std::vector<uint32_t>{30, 4}));
    // Only the latest shape is a target.
    ftmShapingProg *prog = nullptr;
    EXPECT_EQ(ftmGetShapingProg(v1, v2, &prog), 0);
    EXPECT_EQ(prog, nullptr);
}

TEST_F(Programs, AssociationsMovedAndChanged) {
    // A to-one association made inline with short references.
    ftmEntry *v1 = complete(1714001, {objectBase()});
    ftmAssocShape *a = assocOf(v1, 0x14000901, 2);  // end 1, this end to-one
    ftmAssocShape *c = ftmCreateAssocEntry(0x14000901);
    c->memberId = 2;
    c->inline_mode = 2;
    ftmAlignData inl = member(2, ftmAtStruct | ftmAtInline, shortIdBase());
    inl.oidBase = shortIdBase();
    inl.assoc = c;
    ftmEntry *v2 = complete(1714002, {objectBase(), inl});
    c->inlineField = &v2->aligns[1];
    c->next = v2->assocList;
    v2->assocList = c;
    linkVersions({v1, v2});
    ftmShapingProg *prog = programOf(v1, v2);
    ASSERT_NE(prog, nullptr);
    ASSERT_EQ(opcodes(prog), (std::vector<uint32_t>{30, 24}));
    EXPECT_EQ(prog->elements[1].oldOffset, a->number);
    EXPECT_EQ(prog->elements[1].newOffset, v2->aligns[1].offset);
    EXPECT_EQ(prog->elements[1].sub, c);
    EXPECT_EQ(prog->nAssocs, 0u);

    // An end changed from 1 to 2: one step and one association step.
    ftmEntry *w1 = complete(1714011, {objectBase()});
    ftmAssocShape *end1 = assocOf(w1, 0x04000902, 3);
    ftmEntry *w2 = complete(1714012, {objectBase()});
    ftmAssocShape *end2 = assocOf(w2, 0x08000902, 3);
    // A dropped association, and one kept unchanged.
    ftmAssocShape *dropped = assocOf(w1, 0x04000903, 4);
    assocOf(w1, 0x04000904, 5);
    assocOf(w2, 0x04000904, 5);
    linkVersions({w1, w2});
    prog = programOf(w1, w2);
    ASSERT_NE(prog, nullptr);
    EXPECT_EQ(opcodes(prog), (std::vector<uint32_t>{30, 12, 26}));
    ASSERT_EQ(prog->nAssocs, 2u);
    EXPECT_EQ(prog->assocs[0].opcode, 12u);
    EXPECT_EQ(prog->assocs[0].number, dropped->number);
    EXPECT_EQ(prog->assocs[0].assoc, dropped);
    EXPECT_EQ(prog->assocs[1].opcode, 26u);
    EXPECT_EQ(prog->assocs[1].number, end1->number);
    EXPECT_EQ(prog->assocs[1].assoc, end2);
    EXPECT_TRUE(signalled().empty());
}

TEST_F(Programs, AVArrayInsideAKeptEmbeddedStructGetsOneMove) {
    ftmEntry *part = complete(1715000,
                              {member(1, ftmAtInt32), member(2, ftmAtVArray | ftmAtInt16)});
    ftmEntry *v1 = complete(1715001,
                            {objectBase(), member(2, ftmAtInt8), member(3, ftmAtStruct, part)});
    ftmEntry *v2 = complete(1715002,
                            {objectBase(), member(4, ftmAtFloat64), member(3, ftmAtStruct, part)});
    linkVersions({v1, v2});
    ftmShapingProg *prog = programOf(v1, v2);
    ASSERT_NE(prog, nullptr);
    EXPECT_EQ(opcodes(prog), (std::vector<uint32_t>{30, 30}));
    ASSERT_EQ(prog->nVArrayMoves, 2u);  // the object base's word and the struct's
    const ftmShapingElement &m = prog->varrayMoves[1];
    EXPECT_EQ(m.oldOffset, v1->aligns[2].offset + part->aligns[1].offset);
    EXPECT_EQ(m.newOffset, v2->aligns[2].offset + part->aligns[1].offset);
    EXPECT_EQ(m.memberId, 1u);  // the old shape's VArray number
    EXPECT_EQ(m.opcode, 11u);
}

TEST_F(Programs, AReplacedBaseClassIsCopiedIntoItsNewPlaceThroughItsPath) {
    // Version 2 puts a new base between the class and its old base: the
    // old base's bytes move into the new one.
    ftmEntry *oldBase = complete(1716000, {member(1, ftmAtInt32), member(2, ftmAtInt32)});
    ftmEntry *middle = complete(1716100, {member(7, ftmAtInt64), base(oldBase)});
    middle->aligns[1].id = 8;
    ftmAlignData b1 = base(oldBase);
    b1.id = 5;
    ftmAlignData b2 = base(middle);
    b2.id = 6;
    ftmEntry *v1 = complete(1716001, {b1, member(9, ftmAtInt16)});
    ftmEntry *v2 = complete(1716002, {b2, member(9, ftmAtInt16)});
    linkVersions({v1, v2});
    auto *list = new ftmChangeList{};
    static uint32_t path[] = {8};
    auto *change = new ftmChangeBase{};
    change->header.memberId = 6;
    change->header.kind = ftmChangeKindBase;
    change->referenced_member = 5;
    change->changeClass = 2;
    change->pathLength = 1;
    change->path = path;
    list->head = &change->header;
    list->nBaseChanges = 1;
    v2->classChange->changes = list;
    ftmShapingProg *prog = programOf(v1, v2);
    ASSERT_NE(prog, nullptr);
    ASSERT_EQ(opcodes(prog), (std::vector<uint32_t>{30, 30}));
    const ftmShapingElement &moved = prog->elements[0];
    EXPECT_EQ(moved.memberId, 5u);
    EXPECT_EQ(moved.oldOffset, v1->aligns[0].offset);
    EXPECT_EQ(moved.newOffset, v2->aligns[0].offset + middle->aligns[1].offset);
    EXPECT_EQ(moved.oldSize, oldBase->local_size);
    EXPECT_EQ(moved.count, 1u);
}

TEST_F(Programs, RefusedBuildsAndTheStringClasses) {
    // A basic member that became a struct cannot be converted; nothing is
    // kept, and a later request builds (and fails) again.
    ftmEntry *part = complete(1717000, {member(1, ftmAtInt32)});
    ftmEntry *v1 = complete(1717001, {objectBase(), member(2, ftmAtInt32)});
    ftmEntry *v2 = complete(1717002, {objectBase(), member(2, ftmAtStruct, part)});
    linkVersions({v1, v2});
    for (int round = 0; round < 2; ++round) {
        ftmShapingProg *prog = reinterpret_cast<ftmShapingProg *>(1);
        EXPECT_EQ(ftmGetShapingProg(v1, v2, &prog), 0);
        EXPECT_EQ(prog, nullptr);
        EXPECT_EQ(v1->classChange->shapingProg, nullptr);
        ASSERT_EQ(signalled().size(), 1u);
        EXPECT_EQ(signalled()[0].number, 1147);
        signalled().clear();
    }
    // A default of a type no member can take fails silently.
    ftmEntry *w1 = complete(1717011, {objectBase()});
    ftmEntry *w2 = complete(1717012, {objectBase(), member(2, ftmAtInt32)});
    linkVersions({w1, w2});
    addDefault<int32_t>(w2, 2, ftmAtStructPtr, 1);
    ftmShapingProg *prog = nullptr;
    EXPECT_EQ(ftmGetShapingProg(w1, w2, &prog), 0);
    EXPECT_TRUE(signalled().empty());

    // The two string classes convert into each other with no program.
    ftmEntry *vs = complete(1717021, {member(1, ftmAtInt32)});
    ftmEntry *utf = complete(1717022, {member(1, ftmAtInt32)});
    vs->id.name = "fvVString";
    utf->id.name = "fvUtf8String";
    prog = reinterpret_cast<ftmShapingProg *>(1);
    EXPECT_EQ(ftmGetShapingProg(vs, utf, &prog), ftmOK);
    EXPECT_EQ(prog, nullptr);
    EXPECT_EQ(ftmGetShapingProg(utf, vs, &prog), ftmOK);
    EXPECT_EQ(ftmGetShapingProg(vs, ftmFindEntry(1001), &prog), 0);
}

}  // namespace
