// Association numbers and the maintenance of associations through the
// accessors of persistent classes: the inverse word, relation codes, the
// one-link rule of to-one ends on both sides, one-way ends, inline long
// and short ends with the container rule of short links, the probes that
// never report, and links read back after a commit.
#include <gtest/gtest.h>

#include <new>

#include "api/c/fci_assoc.h"
#include "assoc_fixture.h"
#include "objects/fom_assoc.h"

namespace {

using namespace assoctest;

// ---- The word ---------------------------------------------------------------------------

TEST(AssocWord, TheInverseSwapsEachPairOfBits) {
    const struct {
        uint32_t word, inverse;
    } cases[] = {
        {0x300007F6, 0x300007F6},  // own inverse, to-one both ways
        {0xE40003F0, 0xD80003F0},  // end 1, other end to-one, both ends propagate
        {0xD4001002, 0xE8001002},  // end 1 to-one, this end propagates twice over
        {0x240003E8, 0x180003E8}, {0x0C000778, 0x0C000778},  // one-way: no other end to swap with
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.word);
        EXPECT_EQ(fpiInverseAssoc(c.word), c.inverse);
        EXPECT_EQ(fpiInverseAssoc(c.inverse), c.word);
    }
    // Composed from its fields, the word is the same.
    EXPECT_EQ(fpiAssocWord(0x3F0, fpiAssocFirstEnd, false, true, true, true), 0xE40003F0u);
    EXPECT_EQ(fpiAssocEndOf(0xD80003F0), fpiAssocSecondEnd);
    // Links are matched without the propagation bits.
    EXPECT_TRUE(fpiAssocMatches(0x4C0003F1, 0xCC0003F1));
    EXPECT_FALSE(fpiAssocMatches(0x240003E8, 0x180003E8));
}

TEST(AssocWord, RelationCodesFollowTheWordAndTheWidth) {
    const struct {
        uint32_t word;
        uint8_t longCode, shortCode;
    } cases[] = {
        {0x340007A6, 1, 7},   // to-one, other to-one
        {0x240007A2, 2, 8},   // to-many, other to-one
        {0x140007A5, 3, 9},   // to-one, other to-many
        {0x040007A9, 4, 10},  // to-many both
        {0x1C0007A4, 5, 11},  // one-way to-one
        {0x0C0007A3, 6, 12},  // one-way to-many
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.word);
        EXPECT_EQ(fpiRelationCodeOf(c.word, true), c.longCode);
        EXPECT_EQ(fpiRelationCodeOf(c.word, false), c.shortCode);
    }
}

// ---- The default association array --------------------------------------------------------

TEST_F(Assocs, ALinkedToOneEndIsNotReplacedAndSetNullRemovesBothSides) {
    Handle hn1, hn2, hi;
    Node *n1 = create<Node>(hn1);
    Node *n2 = create<Node>(hn2);
    Item *item = create<Item>(hi);

    ASSERT_EQ(item->set_node(hn1), 1) << errors();
    EXPECT_EQ(n1->exist_items(hi), 1);

    // A second set is refused with 101 against this object and leaves the
    // first link; the other object gets nothing.
    EXPECT_EQ(item->set_node(hn2), 0);
    EXPECT_EQ(numbers(), std::vector<uint32_t>{fpiMsgAssocOne});
    EXPECT_EQ(signalled()[0].text.rfind("set_<association>(): Cannot add the association", 0), 0u)
        << signalled()[0].text;
    EXPECT_EQ(item->exist_node(hn1), 1);
    EXPECT_EQ(n2->exist_items(), 0);
    EXPECT_EQ(n1->exist_items(hi), 1);

    // set(null) removes the link and its inverse.
    signalled().clear();
    EXPECT_EQ(item->set_node(Handle()), 1);
    EXPECT_EQ(item->exist_node(), 0);
    EXPECT_EQ(n1->exist_items(), 0);
    EXPECT_TRUE(signalled().empty()) << errors();

    // The end is free again.
    ASSERT_EQ(item->set_node(hn2), 1) << errors();
    Handle got;
    item->node(got);
    EXPECT_TRUE(got == hn2);
    EXPECT_TRUE(got.isOpen());
}

TEST_F(Assocs, AnEndThatIsItsOwnInverseLinksBothObjectsUnderOneWord) {
    Handle ha, hb, hc;
    Node *a = create<Node>(ha);
    Node *b = create<Node>(hb);
    Node *c = create<Node>(hc);
    ASSERT_EQ(a->set_mate(hb), 1) << errors();
    Handle back;
    EXPECT_TRUE(b->mate(back) == ha);
    // b's end is linked too: c cannot take b.
    EXPECT_EQ(c->set_mate(hb), 0);
    EXPECT_EQ(numbers(), std::vector<uint32_t>{fpiMsgAssocOne});
    Handle none;
    EXPECT_TRUE(c->mate(none).isNullHandle());
    ASSERT_EQ(b->del_mate(), 1);
    EXPECT_TRUE(a->mate(back).isNullHandle());
}

TEST_F(Assocs, AddingATargetWhoseToOneEndIsLinkedChangesNeitherObject) {
    Handle hn1, hn2, hi;
    Node *n1 = create<Node>(hn1);
    Node *n2 = create<Node>(hn2);
    Item *item = create<Item>(hi);
    ASSERT_EQ(n1->add_items(hi), 1) << errors();
    EXPECT_EQ(item->exist_node(hn1), 1);

    // Given open and given by identifier (then opened for the check and
    // closed again): refused both ways with 101.
    const int opens = openCount(hi);
    for (const Handle &target : {hi, idHandle(hi)}) {
        signalled().clear();
        EXPECT_EQ(n2->add_items(target), 0);
        EXPECT_EQ(numbers(), std::vector<uint32_t>{fpiMsgAssocOne});
        EXPECT_EQ(n2->exist_items(), 0);
        EXPECT_EQ(item->exist_node(hn2), 0);
        EXPECT_EQ(item->exist_node(hn1), 1);
    }
    EXPECT_EQ(openCount(hi), opens);

    // Once the item is free, an identifier handle links it.
    ASSERT_EQ(n1->sub_items(hi), 1);
    signalled().clear();
    ASSERT_EQ(n2->add_items(idHandle(hi)), 1) << errors();
    EXPECT_EQ(item->exist_node(hn2), 1);
    EXPECT_EQ(openCount(hi), opens);
}

TEST_F(Assocs, NullTargetsAndUnlinkedTargetsChangeNothingAndInvalidOnesAreRefused) {
    Handle hn, hi, hj;
    Node *n = create<Node>(hn);
    create<Item>(hi);
    create<Item>(hj);
    ASSERT_EQ(n->add_items(hi), 1);

    EXPECT_EQ(n->add_items(Handle()), 1);
    EXPECT_EQ(n->sub_items(Handle()), 1);
    EXPECT_EQ(n->sub_items(hj), 1);  // not linked: no error
    EXPECT_EQ(n->exist_items(hi), 1);
    EXPECT_TRUE(signalled().empty()) << errors();

    // A partial identifier, and a database handle, are not object handles.
    Handle partial;
    partial = fvId{kSysDb, fomDefaultContainer, 0, 1};
    Handle database(fvId{kSysDb, 0, 0, 0});
    for (const Handle *bad : {&partial, &database}) {
        signalled().clear();
        EXPECT_EQ(n->add_items(*bad), 0);
        EXPECT_EQ(n->sub_items(*bad), 0);
        EXPECT_EQ(n->set_favourite(*bad), 0);
        EXPECT_EQ(numbers(), (std::vector<uint32_t>{fpiMsgHandleNotValid, fpiMsgHandleNotValid,
                                                    fpiMsgHandleNotValid}));
    }
    EXPECT_EQ(n->exist_items(hi), 1);
    EXPECT_EQ(n->exist_items(hj), 0);
    Handle none;
    EXPECT_TRUE(n->favourite(none).isNullHandle());
}

TEST_F(Assocs, ATargetThatCannotBeOpenedForTheInverseCheckIsRefused) {
    Handle hn;
    Node *n = create<Node>(hn);
    Handle ghost;
    ghost = fvId{kSysDb, fomDefaultContainer, 200, 3};  // no such page
    EXPECT_EQ(n->add_items(ghost), 0);
    const std::vector<uint32_t> seen = numbers();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), uint32_t(fpiMsgAddAssocUpdate)) << errors();
    EXPECT_EQ(n->exist_items(), 0);
    EXPECT_EQ(ghost.kind(), fpiKindId);  // the caller's handle is left as it was
}

TEST_F(Assocs, OneWayEndsChangeOnlyTheirOwner) {
    Handle hn, ha, hb;
    Node *n = create<Node>(hn);
    create<Item>(ha);
    Item *b = create<Item>(hb);

    // to-many: added twice, removed every time for count 0.
    ASSERT_EQ(n->add_seen(ha), 1);
    ASSERT_EQ(n->add_seen(ha), 1);
    ASSERT_EQ(n->add_seen(idHandle(hb)), 1);
    EXPECT_EQ(n->exist_seen(ha), 1);
    ASSERT_EQ(n->sub_seen(ha, 0), 1);
    EXPECT_EQ(n->exist_seen(ha), 0);
    EXPECT_EQ(n->exist_seen(hb), 1);
    ASSERT_EQ(n->del_seen(), 1);
    EXPECT_EQ(n->exist_seen(), 0);

    // to-one: set replaces the link.
    ASSERT_EQ(n->set_favourite(ha), 1);
    ASSERT_EQ(n->set_favourite(hb), 1) << errors();
    Handle got;
    EXPECT_TRUE(n->favourite(got) == hb);
    EXPECT_EQ(fpiExistAssoc(n->fvDysoc(), Node::favourite_fvAssocN, ha), 0);
    // Nothing was stored on the targets.
    EXPECT_EQ(fomAssocCount(b->fvDysoc()), 0u);
    ASSERT_EQ(n->set_favourite(Handle()), 1);
    EXPECT_TRUE(n->favourite(got).isNullHandle());
    EXPECT_TRUE(signalled().empty()) << errors();
}

TEST_F(Assocs, ATransientObjectHasNoAssociationArray) {
    // The usage error is fatal; the recorder returns, and nothing is done.
    Handle hi;
    create<Item>(hi);
    EXPECT_EQ(fpiAddAssoc(nullptr, hi, Node::items_fvAssocN, 1), 0);
    EXPECT_EQ(fpiDelAssoc(nullptr, Node::items_fvAssocN), 0);
    EXPECT_EQ(fpiAddIAssoc(nullptr, hi, Item::leftOf_fvAssocN, Item::leftOf_code), 0);
    // An inline field of an object outside the database: its bytes have no
    // control block behind them.
    alignas(Node) unsigned char transient[sizeof(Node)] = {};
    Node *t = new (transient) Node(fvcInternalObj);  // the header word stays 0
    EXPECT_EQ(fpiSetEAssoc(t, &t->buddy_, hi, Node::buddy_fvAssocN, Node::buddy_code), 0);
    EXPECT_EQ(fpiSetEUssoc(t, &t->pin_, hi, 1), 0);
    EXPECT_EQ(t->buddy_.page, 0);
    ASSERT_EQ(signalled().size(), 5u);
    for (const auto &s : signalled()) {
        EXPECT_EQ(s.number, 900u);
        EXPECT_EQ(s.level, fvErrorLevelFatal);
        EXPECT_NE(s.text.find("pAssocVCB != 0"), std::string::npos) << s.text;
    }
}

TEST_F(Assocs, ARefusalRaisesWhenExceptionsAreOn) {
    Handle hn1, hn2, hi;
    create<Node>(hn1);
    Node *n2 = create<Node>(hn2);
    Item *item = create<Item>(hi);
    ASSERT_EQ(item->set_node(hn1), 1);
    // Exceptions keep errors pending in the default handler, which the
    // recorder stands in for; its 0 answer is the default's.
    fvException::_enabled = 1;
    fehSessionData *errors = fehSessionDataGetFunction();
    const fvErrorHandler recorder = errors->errorHandler;
    errors->errorHandler = fvDefErrorHandler;
    errors->count = 0;
    uint32_t thrown = 0;
    try {
        n2->add_items(hi);
    } catch (const fvException &e) {
        thrown = e.number();
    }
    errors->errorHandler = recorder;
    fvException::_enabled = 0;
    errors->count = 0;
    EXPECT_EQ(thrown, uint32_t(fpiMsgAssocOne));
    EXPECT_EQ(n2->exist_items(), 0);
}

// ---- Inline ends ---------------------------------------------------------------------------

TEST_F(Assocs, AShortInlineSetIntoAnotherContainerIsRefusedAndLeavesTheField) {
    const uint16_t other = uint16_t(fomNewOC(kSysDb, 0, 0, 0, "other", 0));
    ASSERT_GT(other, 0) << errors();
    Handle hn, hNear, hFar;
    Node *n = create<Node>(hn);
    Item *nearItem = create<Item>(hNear);
    Item *farItem = create<Item>(hFar, other);

    for (const Handle &target : {hFar, idHandle(hFar)}) {
        signalled().clear();
        EXPECT_EQ(n->set_buddy(target), 0);
        EXPECT_EQ(numbers(), std::vector<uint32_t>{fpiMsgShortAssocOutsideContainer});
        EXPECT_EQ(n->buddy_.page, 0);
        EXPECT_EQ(n->buddy_.slot, 0);
        EXPECT_EQ(farItem->exist_buddyOf(), 0);
    }

    // Within the container both short fields are set; a second set is
    // refused with 101 and leaves the first.
    signalled().clear();
    ASSERT_EQ(n->set_buddy(hNear), 1) << errors();
    EXPECT_EQ(n->exist_buddy(hNear), 1);
    EXPECT_EQ(nearItem->exist_buddyOf(hn), 1);
    Handle hn2;
    Node *n2 = create<Node>(hn2);
    EXPECT_EQ(n->set_buddy(hn2), 0);
    EXPECT_EQ(numbers(), std::vector<uint32_t>{fpiMsgAssocOne});
    EXPECT_EQ(n->exist_buddy(hNear), 1);
    // The other end of a short one-to-one is to-one: a second node cannot
    // take the linked item.
    signalled().clear();
    EXPECT_EQ(n2->set_buddy(hNear), 0);
    EXPECT_EQ(numbers(), std::vector<uint32_t>{fpiMsgAssocOne});
    EXPECT_EQ(n2->exist_buddy(), 0);

    // Read back: the field's page and slot in the owner's container.
    Handle got;
    n->buddy(got, fvcNoOpen);
    EXPECT_EQ(got.kind(), fpiKindId);
    EXPECT_TRUE(got == hNear);
    ASSERT_EQ(n->set_buddy(Handle()), 1);
    EXPECT_EQ(n->exist_buddy(), 0);
    EXPECT_EQ(nearItem->exist_buddyOf(), 0);
}

TEST_F(Assocs, InlineLongEndsKeepTheOneLinkRuleAcrossTheirInverses) {
    Handle hn1, hn2, hi, hj;
    Node *n1 = create<Node>(hn1);
    Node *n2 = create<Node>(hn2);
    Item *i = create<Item>(hi);
    Item *j = create<Item>(hj);

    ASSERT_EQ(n1->set_left(hi), 1) << errors();
    EXPECT_EQ(i->exist_leftOf(hn1), 1);
    EXPECT_EQ(n1->exist_left(hi), 1);
    // The to-many end refuses a node whose to-one end is linked (found in
    // the node's inline field).
    EXPECT_EQ(j->add_leftOf(hn1), 0);
    EXPECT_EQ(numbers(), std::vector<uint32_t>{fpiMsgAssocOne});
    EXPECT_EQ(j->exist_leftOf(), 0);
    EXPECT_EQ(n1->exist_left(hi), 1);
    // A free node is added from the to-many end; its field follows.
    signalled().clear();
    ASSERT_EQ(i->add_leftOf(idHandle(hn2)), 1) << errors();
    EXPECT_EQ(n2->exist_left(hi), 1);
    Handle got;
    n2->left(got);
    EXPECT_TRUE(got == hi);
    EXPECT_TRUE(got.isOpen());

    // Removing from the to-many end clears the field.
    ASSERT_EQ(i->sub_leftOf(hn2), 1);
    EXPECT_EQ(n2->exist_left(), 0);
    ASSERT_EQ(i->del_leftOf(), 1);
    EXPECT_EQ(n1->exist_left(), 0);
    EXPECT_EQ(i->exist_leftOf(), 0);
    EXPECT_TRUE(signalled().empty()) << errors();
}

TEST_F(Assocs, InlineOneWayEndsStoreOnlyTheIdentifier) {
    Handle hn, ha, hb;
    Node *n = create<Node>(hn);
    create<Item>(ha);
    create<Item>(hb);
    ASSERT_EQ(n->add_tags(ha), 1) << errors();
    ASSERT_EQ(n->add_tags(idHandle(hb)), 1);
    ASSERT_EQ(n->add_tags(ha), 1);
    EXPECT_EQ(n->exist_tags(hb), 1);
    ASSERT_EQ(n->sub_tags(ha, 0), 1);
    EXPECT_EQ(n->exist_tags(ha), 0);
    EXPECT_EQ(n->exist_tags(), 1);

    ASSERT_EQ(n->set_pin(ha), 1);
    ASSERT_EQ(n->set_pin(hb), 1);  // replaced
    Handle got;
    EXPECT_TRUE(n->pin(got, fvcNoOpen) == hb);
    ASSERT_EQ(n->set_pin(Handle()), 1);
    EXPECT_TRUE(n->pin(got).isNullHandle());
    EXPECT_TRUE(signalled().empty()) << errors();
}

// ---- Iterators over an end ------------------------------------------------------------------

// An identifier as one number, for comparing lists.
uint64_t key(const fvId &id) {
    return uint64_t(id.db) << 48 | uint64_t(id.oc) << 32 | uint64_t(id.page) << 16 | id.slot;
}
// The identifiers an iterator delivers, in order.
template <class T> std::vector<uint64_t> walk(fpiItr<T> &itr) {
    std::vector<uint64_t> out;
    while (itr.next()) out.push_back(key(itr.id()));
    return out;
}

TEST_F(Assocs, IteratorsDeliverEveryTargetOfAnEndAndHoldItsObjectWhileTheyRun) {
    Handle hn, ha, hb, hc;
    Node *n = create<Node>(hn);
    Item *a = create<Item>(ha);
    create<Item>(hb);
    create<Item>(hc);
    ASSERT_EQ(n->add_items(ha), 1);
    ASSERT_EQ(n->add_items(hb), 1);
    ASSERT_EQ(n->add_items(hc), 1);
    ASSERT_EQ(n->sub_items(hb), 1);  // a hole in the array is passed over

    fpiItr<Item> itr;
    const int opens = openCount(hn);
    ASSERT_EQ(n->items(itr), 1) << errors();
    EXPECT_EQ(itr.iteratorKind(), fpiItrAssoc);
    EXPECT_EQ(openCount(hn), opens + 1);  // the node is held by the walk
    EXPECT_EQ(walk(itr), (std::vector<uint64_t>{key(ha.id()), key(hc.id())}));
    EXPECT_EQ(openCount(hn), opens);
    EXPECT_FALSE(itr.next());

    // An inline to-many end (kind 12), restarted on the same iterator.
    Handle hm;
    create<Node>(hm);
    ASSERT_EQ(n->set_left(ha), 1);
    ASSERT_EQ(a->add_leftOf(hm), 1);
    fpiItr<Node> nodes;
    ASSERT_EQ(a->leftOf(nodes), 1) << errors();
    EXPECT_EQ(nodes.iteratorKind(), fpiItrInlineAssoc);
    EXPECT_EQ(walk(nodes), (std::vector<uint64_t>{key(hn.id()), key(hm.id())}));
    ASSERT_EQ(n->items(nodes), 1);
    EXPECT_EQ(nodes.iteratorKind(), fpiItrAssoc);
    EXPECT_EQ(walk(nodes).size(), 2u);
    EXPECT_TRUE(signalled().empty()) << errors();
}

TEST_F(Assocs, AnIteratorOverAnEmptyEndStartsAndEndsAtOnce) {
    Handle hn;
    Node *n = create<Node>(hn);
    fpiItr<Item> itr;
    const int opens = openCount(hn);
    ASSERT_EQ(n->items(itr), 1) << errors();
    EXPECT_FALSE(itr.next());
    fpiItr<fvObj> tags;
    ASSERT_EQ(n->tags(tags), 1) << errors();
    EXPECT_FALSE(tags.next());
    EXPECT_EQ(openCount(hn), opens);

    // Mode 10 is refused before the iterator is touched.
    EXPECT_EQ(n->items(itr, fvMode(10)), 0);
    EXPECT_EQ(numbers(), std::vector<uint32_t>{fpiMsgOpenModeNotValid});
    EXPECT_EQ(itr.iteratorKind(), fpiItrAssoc);
}

// ---- The C interface's probe --------------------------------------------------------------

TEST_F(Assocs, TheToOneProbeReadsTheEndWhereItIsStored) {
    Handle hn, hi, hm;
    Node *n = create<Node>(hn);
    create<Item>(hi);
    create<Node>(hm);
    ASSERT_EQ(n->set_buddy(hi), 1) << errors();
    ASSERT_EQ(n->set_mate(hm), 1) << errors();
    const Handle closedNode = idHandle(hn);
    const struct {
        const char *name;
        const fomHandle *source;
        uint32_t word;
        ftmAssocShape *shape;
        int expected;
    } cases[] = {
        {"inline short, set", &hn.h, Node::buddy_fvAssocN, nullptr, 1},
        {"inline short, shape given", &hn.h, Node::buddy_fvAssocN,
         ftmFindAssocShape(Node::buddy_fvAssocN), 1},
        {"inline long, not set", &hn.h, Node::left_fvAssocN, nullptr, 0},
        {"default array, linked", &hn.h, Node::mate_fvAssocN, nullptr, 1},
        {"default array, propagation bits ignored", &hn.h, Node::mate_fvAssocN | 0xC0000000u,
         nullptr, 1},
        {"default array, no link", &hn.h, Node::favourite_fvAssocN, nullptr, 0},
        {"no shape for the word", &hn.h, 0x340007FF, nullptr, 0},
        {"source not open", &closedNode.h, Node::buddy_fvAssocN, nullptr, 0},
        {"inverse end, set", &hi.h, Item::buddyOf_fvAssocN, nullptr, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fciIsToOneAssocExist(c.source, c.word, c.shape), c.expected);
    }
    EXPECT_TRUE(signalled().empty()) << errors();
}

// ---- After a commit ---------------------------------------------------------------------------

TEST_F(Assocs, LinksAndTheirInversesSurviveACommit) {
    Handle hn, hi, hj;
    Node *n = create<Node>(hn);
    create<Item>(hi);
    create<Item>(hj);
    ASSERT_EQ(n->add_items(hi), 1);
    ASSERT_EQ(n->set_left(hi), 1);
    ASSERT_EQ(n->set_buddy(hj), 1);
    ASSERT_EQ(n->add_tags(hj), 1);
    ASSERT_EQ(n->set_pin(hi), 1);
    const fvId node = hn.id(), first = hi.id(), second = hj.id();
    hn.nullify();
    hi.nullify();
    hj.nullify();
    ASSERT_NO_FATAL_FAILURE(commit());

    Handle rn(node), ri(first), rj(second);
    ASSERT_EQ(rn.open(fvcRead), 1) << errors();
    ASSERT_EQ(ri.open(fvcRead), 1) << errors();
    ASSERT_EQ(rj.open(fvcRead), 1) << errors();
    const Node *n2 = static_cast<const Node *>(rn.get_vm());
    const Item *i2 = static_cast<const Item *>(ri.get_vm());
    const Item *j2 = static_cast<const Item *>(rj.get_vm());
    EXPECT_EQ(n2->exist_items(ri), 1);
    Handle back;
    EXPECT_TRUE(i2->node(back) == rn);
    EXPECT_EQ(n2->exist_left(ri), 1);
    EXPECT_EQ(i2->exist_leftOf(rn), 1);
    EXPECT_EQ(n2->exist_buddy(rj), 1);
    EXPECT_EQ(j2->exist_buddyOf(rn), 1);
    EXPECT_EQ(n2->exist_tags(rj), 1);
    Handle pinned;
    EXPECT_TRUE(n2->pin(pinned, fvcNoOpen) == ri);
    EXPECT_TRUE(signalled().empty()) << errors();
}

}  // namespace

// ---- The system associations of fvObj ---------------------------------------------------

namespace {

TEST_F(Assocs, VersionEndsKeepOnePreviousVersionAndBothSidesInStep) {
    Handle h1, h2, h3;
    Node *v1 = create<Node>(h1);
    Node *v2 = create<Node>(h2);
    Node *v3 = create<Node>(h3);

    EXPECT_EQ(v1->exist_nextVers(), 0);
    ASSERT_EQ(v1->add_nextVers(h2), 1) << errors();
    EXPECT_EQ(v1->exist_nextVers(), 1);
    EXPECT_EQ(v1->exist_nextVers(h2), 1);
    Handle prev;
    EXPECT_TRUE(v2->prevVers(prev, fvcRead) == h1);
    EXPECT_TRUE(v2->prevVers(fvcRead) == h1);

    // v2 has its previous version: another add, or a set on v2, is 101 and
    // changes neither side.
    EXPECT_EQ(v3->add_nextVers(h2), 0);
    EXPECT_EQ(v2->set_prevVers(h3), 0);
    EXPECT_EQ(numbers(), (std::vector<uint32_t>{fpiMsgAssocOne, fpiMsgAssocOne}));
    EXPECT_EQ(v3->exist_nextVers(), 0);
    EXPECT_EQ(v2->exist_prevVers(h1), 1);

    // sub removes the one link; set(null) clears the previous version.
    ASSERT_EQ(v1->sub_nextVers(h2), 1);
    EXPECT_EQ(v2->exist_prevVers(), 0);
    ASSERT_EQ(v2->set_prevVers(h1), 1) << errors();
    EXPECT_EQ(v1->exist_nextVers(h2), 1);
    ASSERT_EQ(v2->set_prevVers(Handle()), 1) << errors();
    EXPECT_EQ(v2->exist_prevVers(), 0);
    EXPECT_EQ(v1->exist_nextVers(), 0);
}

TEST_F(Assocs, ManyToManySystemEndsNeverRefuseAndSubZeroRemovesEveryLink) {
    Handle ha, hb;
    Node *a = create<Node>(ha);
    Node *b = create<Node>(hb);
    signalled().clear();
    ASSERT_EQ(a->add_derivatives(hb), 1);
    ASSERT_EQ(a->add_derivatives(hb), 1);
    EXPECT_EQ(b->exist_derivedFrom(ha), 1);
    ASSERT_EQ(a->sub_derivatives(hb, 0), 1);
    EXPECT_EQ(a->exist_derivatives(), 0);
    EXPECT_EQ(b->exist_derivedFrom(), 0);

    ASSERT_EQ(a->add_nameObj(hb), 1);
    EXPECT_EQ(b->exist_nameScope(ha), 1);
    ASSERT_EQ(b->del_nameScope(), 1);
    EXPECT_EQ(a->exist_nameObj(), 0);
    EXPECT_TRUE(signalled().empty()) << errors();

    // The generated words are the inverses of each other.
    EXPECT_EQ(fpiInverseAssoc(fvObj::nextVers_fvAssocN), fvObj::prevVers_fvAssocN);
    EXPECT_EQ(fpiInverseAssoc(fvObj::derivatives_fvAssocN), fvObj::derivedFrom_fvAssocN);
    EXPECT_EQ(fpiInverseAssoc(fvObj::nameScope_fvAssocN), fvObj::nameObj_fvAssocN);
    // mapElems matches the type manager's registered word.
    EXPECT_TRUE(fpiAssocMatches(fvObj::mapElems_fvAssocN, 0xCC0003F1u));
}

TEST_F(Assocs, AssigningAPersistentObjectLeavesItsAssociations) {
    Handle ha, hb, hc;
    Node *a = create<Node>(ha);
    Node *b = create<Node>(hb);
    create<Node>(hc);
    ASSERT_EQ(a->add_derivatives(hc), 1) << errors();
    fomVCB *before = a->fvDysoc();
    static_cast<fvObj &>(*a) = static_cast<const fvObj &>(*b);
    EXPECT_EQ(a->fvDysoc(), before);
    EXPECT_EQ(a->exist_derivatives(hc), 1);
}

}  // namespace
