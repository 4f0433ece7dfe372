// The association iterator of the C interface: walks of the default
// association array and of inline to-many members (long and short links),
// in an open mode or as identifiers; the source opened for the walk and
// given back; empty ends; and the refusals of the start and of a step on
// another kind of iterator.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <iterator>
#include <vector>

#include "api/c/fci_assoc.h"
#include "api/c/fci_handle.h"
#include "api/c/fci_object.h"
#include "fci_fixture.h"

namespace {

using namespace fcitest;
using assoctest::Item;
using assoctest::Node;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAreArray;

using Ids = std::vector<std::tuple<uint16_t, uint16_t, uint16_t, uint16_t>>;

// Drives the C association calls on Node and Item objects and checks the links, the signalled
// error numbers and the open references left behind. Tests make objects through C++ handles, let
// those go, and then mostly work through closed identifier handles, so that a call has to open its
// objects itself and give them back. AssocIterator covers walks and the target of a to-one end;
// AssocLinks covers relation codes, changes, lookups and refusals. Identifiers become tuples here
// so that gmock can compare and print lists of them in any order.
Ids asTuples(const std::vector<fvId> &ids) {
    Ids t;
    for (const fvId &i : ids) t.emplace_back(i.db, i.oc, i.page, i.slot);
    return t;
}

class AssocIterator : public CInterface {
protected:
    // Steps the iterator to its end: the targets delivered, each checked
    // to be open in the mode (0: an identifier handle).
    std::vector<fvId> walk(fciIterator &itr, int mode) {
        std::vector<fvId> ids;
        while (fciAssocItrNext(&itr)) {
            EXPECT_EQ(fciGetObjOpenMode(&itr.handle), mode);
            // An open target has kind 0, an identifier target fomHandleClosed; the open mode alone
            // would not show which form was delivered.
            EXPECT_EQ(itr.handle.kind, mode == 0 ? fomHandleClosed : 0);
            // The identifier is taken before the next step, which closes this target and puts
            // another in the same handle.
            ids.push_back(fciGetObjId(&itr.handle));
            // Stops a walk that does not end: after 101 targets the loop gives up, and the
            // comparison with the expected list fails instead of the test hanging.
            if (ids.size() > 100) break;
        }
        return ids;
    }
    static bool atEnd(const fciIterator &itr) {
        // The handle is compared byte by byte with the null handle, so bytes left from the 0xA5
        // fill of a test would show up.
        return itr.state.status == fomEnd &&
               memcmp(&itr.handle, &fcivNullHandle, sizeof itr.handle) == 0;
    }
    // The open references the object has after opening it once more.
    int openCountAfterOneOpen(const fvId &id) {
        fomHandle h = closedHandle(id);
        // Opening adds one reference, so a result of 1 means nobody else holds the object and 2
        // means one reference was left behind. -1 tells that it could not be opened.
        if (fciOpenObj(&h, fvcRead) != 1) return -1;
        // Read before the close, while h still leads to the object's control block.
        const int n = h.ocb->handle.openCount;
        fciCloseObj(&h);
        return n;
    }
};

TEST_F(AssocIterator, TheTargetsOfTheDefaultArrayAreWalkedFromAnIdentifierSource) {
    fvId node;
    std::vector<fvId> items;
    {
        // The handles end with this block, so their open references cannot hide or distort the
        // counts checked after the walk.
        Handle hn, hi[3];
        Node *n = create<Node>(hn);
        for (Handle &h : hi) {
            create<Item>(h);
            ASSERT_EQ(n->add_items(h), 1) << errors();
            items.push_back(h.id());
        }
        node = hn.id();
    }
    ASSERT_NO_FATAL_FAILURE(commit());

    fomHandle source = closedHandle(node);
    fciIterator itr;
    memset(&itr, 0xA5, sizeof itr);  // a record never used before
    // The source is a mere identifier, so the start has to open it, and with links to walk it
    // leaves it open for the caller to close.
    ASSERT_EQ(fciAssocItrInit(&source, Node::items_fvAssocN, fvcRead, &itr), 1) << errors();
    EXPECT_EQ(itr.kind, fciItrAssoc);
    EXPECT_EQ(fciGetObjOpenMode(&source), fvcRead);  // opened for the walk

    EXPECT_THAT(asTuples(walk(itr, fvcRead)), UnorderedElementsAreArray(asTuples(items)));
    EXPECT_TRUE(atEnd(itr));
    // A step past the end gives 0 like the step that reached it and leaves no context text, so it
    // is not an error.
    EXPECT_EQ(fciAssocItrNext(&itr), 0);
    EXPECT_EQ(context(), nullptr);
    // Each target was closed again when the walk stepped on.
    for (const fvId &i : items) EXPECT_EQ(openCountAfterOneOpen(i), 1);
    // The source stays open until its holder closes it.
    EXPECT_EQ(fciGetObjOpenMode(&source), fvcRead);
    // The close succeeds because the reference taken by the start still belongs to the source
    // handle.
    EXPECT_EQ(fciCloseObj(&source), 1);
    EXPECT_THAT(numbers(), IsEmpty());
}

TEST_F(AssocIterator, InlineToManyMembersAreWalkedWithLongAndShortLinks) {
    fvId item, tagged;
    std::vector<fvId> lefts, tags;
    {
        Handle hi, hn[2], ht, tagItems[2];
        create<Item>(hi);
        for (Handle &h : hn) {
            // Only the to-one side is set here. The walk of Item::leftOf finds both nodes because
            // set_left also enters the link in the inverse array.
            ASSERT_EQ(create<Node>(h)->set_left(hi), 1) << errors();
            lefts.push_back(h.id());
        }
        Node *t = create<Node>(ht);
        for (Handle &h : tagItems) {
            create<Item>(h);
            // tags is one-way, so these links have to be added from the node that is walked.
            ASSERT_EQ(t->add_tags(h), 1) << errors();
            tags.push_back(h.id());
        }
        item = hi.id();
        tagged = ht.id();
    }
    ASSERT_NO_FATAL_FAILURE(commit());

    const struct {
        const char *what;
        fvId source;
        uint32_t word;
        // A reference is enough, since both lists are filled before the table is built and outlive
        // it.
        const std::vector<fvId> &targets;
    } cases[] = {
        {"long links (Item::leftOf)", item, Item::leftOf_fvAssocN, lefts},
        {"short links (Node::tags)", tagged, Node::tags_fvAssocN, tags},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        fomHandle source = closedHandle(c.source);
        fciIterator itr{};
        // With fvcNoOpen the targets come as identifier handles, but the source is still opened
        // for the walk, as the close at the end of the case shows.
        ASSERT_EQ(fciAssocItrInit(&source, c.word, fvcNoOpen, &itr), 1) << errors();
        // The kind follows the storage of the links: fciItrInlineAssoc for a member, fciItrAssoc
        // for the default array. fciAssocItrNext has to step both.
        EXPECT_EQ(itr.kind, fciItrInlineAssoc);
        EXPECT_THAT(asTuples(walk(itr, fvcNoOpen)), UnorderedElementsAreArray(asTuples(c.targets)));
        EXPECT_TRUE(atEnd(itr));
        EXPECT_EQ(fciCloseObj(&source), 1);
    }
    EXPECT_THAT(numbers(), IsEmpty());
}

TEST_F(AssocIterator, AnEmptyEndStartsAtItsEndAndGivesTheSourceBack) {
    fvId node;
    {
        Handle hn;
        create<Node>(hn);
        node = hn.id();
    }
    ASSERT_NO_FATAL_FAILURE(commit());

    // An identifier source opened for the start is closed again.
    fomHandle source = closedHandle(node);
    fciIterator itr{};
    // An empty end is a successful start, not a refusal: the result is 1 and the iterator is
    // already at its end. With nothing to walk, the caller gets no open source to close.
    ASSERT_EQ(fciAssocItrInit(&source, Node::items_fvAssocN, fvcRead, &itr), 1) << errors();
    EXPECT_TRUE(atEnd(itr));
    EXPECT_EQ(source.kind, fomHandleClosed);
    EXPECT_EQ(fciAssocItrNext(&itr), 0);

    // A source the caller holds open stays open, with its one reference.
    fomHandle open = closedHandle(node);
    ASSERT_EQ(fciOpenObj(&open, fvcRead), 1);
    // The record of the first start is used again without being cleared, so the start has to set
    // it up anew.
    ASSERT_EQ(fciAssocItrInit(&open, Node::seen_fvAssocN, fvcRead, &itr), 1) << errors();
    EXPECT_EQ(fciAssocItrNext(&itr), 0);
    EXPECT_EQ(fciGetObjOpenMode(&open), fvcRead);
    // A count of 1 shows that the start neither kept a reference of its own nor gave back the
    // caller's.
    EXPECT_EQ(open.ocb->handle.openCount, 1);
    EXPECT_EQ(fciCloseObj(&open), 1);
    EXPECT_THAT(numbers(), IsEmpty());
}

TEST_F(AssocIterator, AStartThatCannotBeMadeIsRefusedAndLeavesTheRecordAtItsEnd) {
    fvId node;
    {
        Handle hn;
        create<Node>(hn);
        node = hn.id();
    }
    ASSERT_NO_FATAL_FAILURE(commit());
    // This text belongs to the word without a shape; when the shape is found but the walk cannot
    // start, a shorter text is expected.
    const char *const shapeText =
        "fciAssocItrInit(): Cannot initialize the iterator for the association because the "
        "association type information cannot be found";
    const struct {
        const char *what;
        fvId source;
        uint32_t word;
        std::vector<uint32_t> numbers;
        const char *last;
    } cases[] = {
        {"no shape for the word", node, 0x0C000F99, {fpiMsgAssocShape}, shapeText},
        // Node has no member that holds Item's inline end: the walk cannot
        // start, and the source opened for it is given back.
        {"no inline member in the source's class",
         node,
         Item::leftOf_fvAssocN,
         {fpiMsgAssocItrInit},
         "fciAssocItrInit(): Cannot initialize the iterator for the association"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // numbers() would otherwise still hold what the case before signalled.
        signalled().clear();
        fomHandle source = closedHandle(c.source);
        fciIterator itr;
        // The fill makes sure that the end state checked below was written by the refused start
        // and was not there before.
        memset(&itr, 0xA5, sizeof itr);
        EXPECT_EQ(fciAssocItrInit(&source, c.word, fvcRead, &itr), 0);
        EXPECT_EQ(numbers(), c.numbers);
        // Stops the test here, because back() on an empty list is undefined.
        ASSERT_FALSE(signalled().empty());
        EXPECT_EQ(signalled().back().text, c.last);
        EXPECT_TRUE(atEnd(itr));
        EXPECT_EQ(source.kind, fomHandleClosed);
        EXPECT_EQ(fciAssocItrNext(&itr), 0);
        EXPECT_EQ(numbers(), c.numbers);  // the step reports nothing more
    }
    // The refused starts opened the node at most for themselves; a count of 1 shows that no
    // reference was left behind.
    EXPECT_EQ(openCountAfterOneOpen(node), 1);

    // A source that cannot be opened: the object manager's error, then 106.
    signalled().clear();
    fomHandle missing = closedHandle(fvId{kSysDb, fomDefaultContainer, 999, 1});
    fciIterator itr{};
    EXPECT_EQ(fciAssocItrInit(&missing, Node::items_fvAssocN, fvcRead, &itr), 0);
    // How many errors the object manager reports first is left open, so only the last number and
    // text are checked.
    ASSERT_FALSE(numbers().empty());
    EXPECT_EQ(numbers().back(), fpiMsgGetAssoc);
    EXPECT_EQ(signalled().back().text,
              "fciAssocItrInit(): Cannot get the association because the object cannot be opened "
              "for reading");
    EXPECT_EQ(missing.kind, fomHandleClosed);
    EXPECT_TRUE(atEnd(itr));
}

TEST_F(AssocIterator, BadSourcesAndIteratorsAreRefusedBeforeAnythingChanges) {
    fciIterator itr;
    // The pattern and its copy show that a refused argument leaves the iterator record untouched,
    // unlike the refused starts of the test before, which put it at its end.
    memset(&itr, 0x5A, sizeof itr);
    fciIterator before;
    memcpy(&before, &itr, sizeof itr);
    fomHandle null{};
    fomHandle database{};
    // This handle names a database and no object, so it is refused with 906 like the null handle,
    // though its identifier is not empty.
    database.kind = 3;
    database.oid.db = kSysDb;
    EXPECT_EQ(fciAssocItrInit(&null, Node::items_fvAssocN, fvcRead, &itr), 0);
    EXPECT_EQ(fciAssocItrInit(&database, Node::items_fvAssocN, fvcRead, &itr), 0);
    EXPECT_EQ(fciAssocItrInit(nullptr, Node::items_fvAssocN, fvcRead, &itr), 0);
    // The order follows the calls: 906 for each of the two unusable handles, then 900 from the
    // assertion on the null pointer.
    EXPECT_THAT(numbers(), ElementsAre(906, 906, 900));
    EXPECT_EQ(signalled()[0].text, "fciAssocItrInit(): The object handle is not valid");
    EXPECT_NE(signalled()[2].text.find("(source != 0)"), std::string::npos);
    EXPECT_EQ(memcmp(&itr, &before, sizeof itr), 0);

    // A step on an iterator of another kind: 153, and the context text
    // cleared afterwards.
    signalled().clear();
    fciIterator other{};
    other.kind = fciItrCont;
    // The iterator is not at its end, so the refusal can come only from its kind. The status
    // checked afterwards shows that the step did not change it.
    other.state.status = fomSuccess;
    EXPECT_EQ(fciAssocItrNext(&other), 0);
    EXPECT_THAT(numbers(), ElementsAre(153));
    EXPECT_EQ(signalled()[0].text,
              "fciAssocItrNext(): Cannot use the iterator to iterate through an association "
              "because the iterator type is wrong");
    EXPECT_EQ(context(), nullptr);
    EXPECT_EQ(other.state.status, fomSuccess);

    // No iterator at all: the fatal assertion of the unit.
    signalled().clear();
    // The identifier has a valid form, so the missing iterator is the one reason for the refusal.
    // The source must still be closed afterwards, as nothing may be opened before that check.
    fomHandle source = closedHandle(fvId{kSysDb, fomDefaultContainer, 1, 1});
    EXPECT_EQ(fciAssocItrInit(&source, Node::items_fvAssocN, fvcRead, nullptr), 0);
    EXPECT_EQ(fciAssocItrNext(nullptr), 0);
    // Exactly two reports are required before the loop, which would otherwise pass without
    // checking anything on an empty list.
    ASSERT_THAT(numbers(), ElementsAre(900, 900));
    for (const auto &s : signalled()) {
        EXPECT_EQ(s.level, fvErrorLevelFatal);
        EXPECT_NE(s.text.find("(pIterator != 0)"), std::string::npos) << s.text;
        EXPECT_NE(s.text.find("in file fciAssoc"), std::string::npos) << s.text;
    }
    EXPECT_EQ(source.kind, fomHandleClosed);
}

}  // namespace

namespace {

// ---- The target of a to-one end ----------------------------------------------------------------

TEST_F(AssocIterator, TheTargetOfAToOneEndIsTakenFromTheArrayOrTheInlineField) {
    fvId node, favourite, left, buddy, bare;
    {
        Handle hn, hf, hl, hb, hbare;
        Node *n = create<Node>(hn);
        create<Item>(hf);
        create<Item>(hl);
        create<Item>(hb);
        // A node without links, the source of the two unset cases.
        create<Node>(hbare);
        ASSERT_EQ(n->set_favourite(hf), 1) << errors();
        ASSERT_EQ(n->set_left(hl), 1) << errors();
        ASSERT_EQ(n->set_buddy(hb), 1) << errors();
        node = hn.id();
        favourite = hf.id();
        left = hl.id();
        buddy = hb.id();
        bare = hbare.id();
    }
    ASSERT_NO_FATAL_FAILURE(commit());
    // One row for each place a to-one link can be stored, and two for ends without a link, where
    // the expected identifier is all zeros.
    const struct {
        const char *what;
        fvId source;
        uint32_t word;
        fvId target;
    } cases[] = {
        {"default array", node, Node::favourite_fvAssocN, favourite},
        {"inline long", node, Node::left_fvAssocN, left},
        {"inline short", node, Node::buddy_fvAssocN, buddy},
        {"unset", bare, Node::favourite_fvAssocN, fvId{0, 0, 0, 0}},
        {"unset inline", bare, Node::buddy_fvAssocN, fvId{0, 0, 0, 0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        for (fvMode mode : {fvcNoOpen, fvcRead}) {
            fomHandle source = closedHandle(c.source);
            // The output starts with the source's identifier, so a call that leaves it alone fails
            // the check, also for the unset ends, where it has to become null.
            fomHandle out = closedHandle(c.source);
            // An end without a link still gives 1, with a null target. fciFindAssoc differs: it
            // gives 0 when there is nothing to find.
            ASSERT_EQ(fciGetAssoc(&source, c.word, &out, mode), 1) << errors();
            // The identifier source is given back as it came.
            EXPECT_EQ(source.kind, fomHandleClosed);
            EXPECT_TRUE(sameId(fciGetObjId(&out), c.target));
            const bool none = sameId(c.target, fvId{0, 0, 0, 0});
            // A null target cannot be open, so its mode is 0 even when fvcRead was asked for.
            EXPECT_EQ(fciGetObjOpenMode(&out), none ? 0 : int(mode));
            // Only an open target holds a reference to give back. The null handle has no control
            // block, and an identifier has another kind.
            if (out.kind == 0 && out.ocb != nullptr) {
                EXPECT_EQ(fciCloseObj(&out), 1);
            }
        }
    }
    EXPECT_THAT(numbers(), IsEmpty());

    // A word without an association shape.
    fomHandle source = closedHandle(node);
    fomHandle out{};
    EXPECT_EQ(fciGetAssoc(&source, 0x0C000FFF, &out, fvcRead), 0);
    EXPECT_THAT(numbers(), ElementsAre(107u));
    EXPECT_THAT(texts().back(), ::testing::HasSubstr("get"));
}

// ---- Changing, finding and testing links -------------------------------------------------

class AssocLinks : public CInterface {
protected:
    // Built like a one-way to-many word (end number 3, bit 28 clear), but with a number that the
    // fixture does not declare, so the lookup of its shape fails.
    static constexpr uint32_t kUnknownWord = 0x0C000FFF;

    // Returns the identifier alone; the handle that create opened ends with the function.
    template <class C> fvId make(uint16_t oc = fomDefaultContainer) {
        Handle h;
        create<C>(h, oc);
        return h.id();
    }
    // The object's bytes as its class lays them out (the vtable slot
    // left out), read through a handle of its own.
    std::vector<uint8_t> bytesOf(const fvId &id, size_t size) {
        // fciGetObjVM opens the object through h, so the reference has to be given back once the
        // bytes are copied. An object that cannot be read gives an empty vector.
        fomHandle h = closedHandle(id);
        const auto *data = static_cast<const uint8_t *>(fciGetObjVM(&h));
        if (data == nullptr) return {};
        std::vector<uint8_t> b(data + sizeof(void *), data + size);
        fciCloseObj(&h);
        return b;
    }
    // The open references the object has after opening it once more.
    int openCountAfterOneOpen(const fvId &id) {
        fomHandle h = closedHandle(id);
        if (fciOpenObj(&h, fvcRead) != 1) return -1;
        const int n = h.ocb->handle.openCount;
        fciCloseObj(&h);
        return n;
    }
    int exists(const fvId &source, uint32_t word, const fvId *target) {
        fomHandle s = closedHandle(source);
        // Without a target the question is whether the end holds a link at all; with one, whether
        // it holds a link to that object. The handles are made for this call, so the caller's own
        // are not involved.
        if (target == nullptr) return fciIsAssocExist(&s, word, nullptr);
        fomHandle t = closedHandle(*target);
        return fciIsAssocExist(&s, word, &t);
    }
};

// The relation code of every shape of end, from the shape alone: one-way
// or bidirectional (the other end's cardinality from its shape), this
// end's cardinality, and the width of its links.
TEST_F(AssocLinks, TheRelationCodeFollowsTheShape) {
    struct Case {
        bool oneWay, toMany, otherToMany, isLong;
        int code;
    };
    // The expected codes can be added up: start at 1, add 1 for a to-many end, 2 for a to-many
    // inverse, 4 for one-way and 6 for short links. A short one-way to-many end gives 1 + 1 + 4 +
    // 6 = 12, a long to-one end with a to-many inverse 1 + 2 = 3.
    const Case cases[] = {
        {false, false, false, true, 1},  {false, true, false, true, 2},
        {false, false, true, true, 3},   {false, true, true, true, 4},
        {true, false, false, true, 5},   {true, true, false, true, 6},
        {false, false, false, false, 7}, {false, true, false, false, 8},
        {false, false, true, false, 9},  {false, true, true, false, 10},
        {true, false, false, false, 11}, {true, true, false, false, 12},
    };
    for (const Case &c : cases) {
        // The shapes are filled by hand and not entered in the type tables. A one-way to-many case
        // gets the word 0x0C0007B1, a pair with both ends to-one 0x340007B1.
        ftmAssocShape self{}, other{};
        // End 3 is one-way, 1 one end of a pair; bit 28 this end to-one,
        // bit 29 the other end to-one.
        self.number = 0x7B1u | ((c.oneWay ? 3u : 1u) << 26) | (c.toMany ? 0u : 1u << 28) |
                      (c.oneWay || c.otherToMany ? 0u : 1u << 29);
        self.inline_mode = c.isLong ? 3 : 2;
        self.to_many = c.toMany;
        other.to_many = c.otherToMany;
        // A one-way end has no inverse to ask, so otherToMany is false in those rows and plays no
        // part in the code.
        self.inverse = c.oneWay ? nullptr : &other;
        // 9 is neither of the two answers, so a call that does not write the flag is noticed.
        unsigned char isLong = 9;
        EXPECT_EQ(fciGetInlineRelation(&self, &isLong), c.code) << "code " << c.code;
        EXPECT_EQ(isLong, c.isLong ? 1 : 0) << "code " << c.code;
    }
    // The fixture's inline ends, found by their words.
    const struct {
        uint32_t word;
        int code;
    } ends[] = {{Node::left_fvAssocN, 3},    {Item::leftOf_fvAssocN, 2}, {Node::buddy_fvAssocN, 7},
                {Item::buddyOf_fvAssocN, 7}, {Node::tags_fvAssocN, 12},  {Node::pin_fvAssocN, 5}};
    // left and leftOf give 3 and 2 although they are one pair, because the code is seen from the
    // end asked. buddy and buddyOf are to-one on both sides and share 7.
    for (const auto &e : ends) {
        ftmAssocShape *shape = ftmFindAssocShape(e.word);
        ASSERT_NE(shape, nullptr);
        EXPECT_EQ(fciGetInlineRelation(shape, nullptr), e.code) << std::hex << e.word;
    }
}

// Each kind of bidirectional end, driven through identifier handles only:
// the links appear on both ends, survive the commit, and subtracting and
// deleting take both sides away; the identifier handles come back as
// they were given.
TEST_F(AssocLinks, BidirectionalLinksAreKeptOnBothEnds) {
    // A row names the end that is driven, the class that holds it and the word of the other end,
    // through which the link is looked up from the target.
    struct Case {
        const char *what;
        bool sourceIsNode;
        uint32_t word, inverse;
        bool toMany;
    };
    const Case cases[] = {
        {"default array, to-many", true, Node::items_fvAssocN, Item::node_fvAssocN, true},
        {"default array, to-one", false, Item::node_fvAssocN, Node::items_fvAssocN, false},
        {"inline long, to-many", false, Item::leftOf_fvAssocN, Node::left_fvAssocN, true},
        {"inline long, to-one", true, Node::left_fvAssocN, Item::leftOf_fvAssocN, false},
        {"inline short, to-one", true, Node::buddy_fvAssocN, Item::buddyOf_fvAssocN, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The source is of one class and both targets of the other, so the same steps serve either
        // direction of a pair.
        const fvId source = c.sourceIsNode ? make<Node>() : make<Item>();
        const fvId t1 = c.sourceIsNode ? make<Item>() : make<Node>();
        const fvId t2 = c.sourceIsNode ? make<Item>() : make<Node>();
        releaseObjects();
        // These identifier handles serve the whole case, across both commits, which works only if
        // no call leaves them open.
        fomHandle s = closedHandle(source), h1 = closedHandle(t1), h2 = closedHandle(t2);
        if (c.toMany) {
            ASSERT_EQ(fciAddAssoc(&s, c.word, &h1), 1) << errors();
            ASSERT_EQ(fciAddAssoc(&s, c.word, &h2), 1) << errors();
        } else {
            ASSERT_EQ(fciSetAssoc(&s, c.word, &h1), 1) << errors();
        }
        EXPECT_EQ(s.kind, fomHandleClosed);
        EXPECT_EQ(h1.kind, fomHandleClosed);
        // Bidirectional changes touch the target too, so the references of both objects are
        // checked.
        EXPECT_EQ(openCountAfterOneOpen(source), 1);
        EXPECT_EQ(openCountAfterOneOpen(t1), 1);
        ASSERT_NO_FATAL_FAILURE(commit());

        EXPECT_EQ(exists(source, c.word, &t1), 1);
        // A to-one case links t1 alone, so t2 must not be found there.
        EXPECT_EQ(exists(source, c.word, &t2), c.toMany ? 1 : 0);
        EXPECT_EQ(exists(source, c.word, nullptr), 1);
        EXPECT_EQ(exists(t1, c.inverse, &source), 1);
        fomHandle out{};
        EXPECT_EQ(fciFindAssoc(&s, c.word, &out, fvcRead), 1);
        EXPECT_EQ(fciGetObjOpenMode(&out), fvcRead);
        // With two targets linked, either may be delivered, so the identifier is checked for
        // to-one ends only.
        if (!c.toMany) {
            EXPECT_TRUE(sameId(fciGetObjId(&out), t1));
        }
        EXPECT_EQ(fciCloseObj(&out), 1);

        // Takes away the link to t1 alone. A to-many end still holds t2, so the check for a link
        // of some kind expects 1 there and 0 for a to-one end.
        EXPECT_EQ(fciSubAssoc(&s, c.word, &h1), 1) << errors();
        EXPECT_EQ(exists(source, c.word, &t1), 0);
        EXPECT_EQ(exists(t1, c.inverse, &source), 0);
        EXPECT_EQ(exists(source, c.word, nullptr), c.toMany ? 1 : 0);
        if (c.toMany) {
            // Deleting the end has to reach the target it still holds: the inverse of t2 is
            // checked as well as the source.
            EXPECT_EQ(fciDelAssoc(&s, c.word), 1) << errors();
            EXPECT_EQ(exists(source, c.word, nullptr), 0);
            EXPECT_EQ(exists(t2, c.inverse, &source), 0);
        }
        // out was closed above and must come back as the null handle, since the end is now empty.
        EXPECT_EQ(fciFindAssoc(&s, c.word, &out, fvcRead), 0);
        EXPECT_TRUE(fciIsNullHandle(&out));
        ASSERT_NO_FATAL_FAILURE(commit());
        EXPECT_EQ(exists(source, c.word, nullptr), 0);
        // Asked without a target, so it would also show a link to some other object left in the
        // inverse.
        EXPECT_EQ(exists(t1, c.inverse, nullptr), 0);
        EXPECT_EQ(s.kind, fomHandleClosed);
        EXPECT_THAT(numbers(), IsEmpty());
    }
}

// One-way ends keep only the target's identifier: set replaces, add
// appends (the same target twice), subtract takes the given number of
// links and delete all of them; the target is never touched.
TEST_F(AssocLinks, OneWayEndsStoreTheTargetOnly) {
    struct Case {
        const char *what;
        uint32_t word;
        bool toMany;
    };
    const Case cases[] = {
        {"default array, to-many", Node::seen_fvAssocN, true},
        {"default array, to-one", Node::favourite_fvAssocN, false},
        {"inline short, to-many", Node::tags_fvAssocN, true},
        {"inline long, to-one", Node::pin_fvAssocN, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const fvId source = make<Node>();
        const fvId t1 = make<Item>(), t2 = make<Item>();
        releaseObjects();
        // Taken before the first link is made and compared after the commit, to show that one-way
        // links write nothing into the target.
        const std::vector<uint8_t> targetBytes = bytesOf(t1, sizeof(Item));
        fomHandle s = closedHandle(source), h1 = closedHandle(t1), h2 = closedHandle(t2);
        if (c.toMany) {
            // t1 is linked twice and t2 once. One-way to-many ends keep duplicates, which the
            // subtractions below rely on.
            ASSERT_EQ(fciAddAssoc(&s, c.word, &h1), 1) << errors();
            ASSERT_EQ(fciAddAssoc(&s, c.word, &h1), 1) << errors();
            ASSERT_EQ(fciAddAssoc(&s, c.word, &h2), 1) << errors();
        } else {
            ASSERT_EQ(fciSetAssoc(&s, c.word, &h1), 1) << errors();
            // A one-way to-one end is replaced, not refused.
            ASSERT_EQ(fciSetAssoc(&s, c.word, &h2), 1) << errors();
        }
        ASSERT_NO_FATAL_FAILURE(commit());
        // On a to-one end the second set has replaced t1, so only t2 is still linked.
        EXPECT_EQ(exists(source, c.word, &t1), c.toMany ? 1 : 0);
        EXPECT_EQ(exists(source, c.word, &t2), 1);
        EXPECT_EQ(bytesOf(t1, sizeof(Item)), targetBytes);
        if (c.toMany) {
            // Two links to t1: one subtraction leaves the other.
            EXPECT_EQ(fciSubAssoc(&s, c.word, &h1), 1) << errors();
            EXPECT_EQ(exists(source, c.word, &t1), 1);
            EXPECT_EQ(fciSubAssoc(&s, c.word, &h1), 1) << errors();
            EXPECT_EQ(exists(source, c.word, &t1), 0);
            // Set on a one-way to-many end leaves the one target.
            EXPECT_EQ(fciAddAssoc(&s, c.word, &h1), 1) << errors();
            EXPECT_EQ(fciSetAssoc(&s, c.word, &h2), 1) << errors();
            EXPECT_EQ(exists(source, c.word, &t1), 0);
            EXPECT_EQ(exists(source, c.word, &t2), 1);
            // Both branches finish with an empty end, this one by deleting and the other by
            // subtracting its last target, so the checks after them are shared.
            EXPECT_EQ(fciDelAssoc(&s, c.word), 1) << errors();
        } else {
            // Subtracting a target the end does not hold leaves it.
            EXPECT_EQ(fciSubAssoc(&s, c.word, &h1), 1) << errors();
            EXPECT_EQ(exists(source, c.word, &t2), 1);
            EXPECT_EQ(fciSubAssoc(&s, c.word, &h2), 1) << errors();
        }
        EXPECT_EQ(exists(source, c.word, nullptr), 0);
        ASSERT_NO_FATAL_FAILURE(commit());
        EXPECT_EQ(exists(source, c.word, nullptr), 0);
        EXPECT_THAT(numbers(), IsEmpty());
    }
}

// Every refusal leaves both objects' bytes and open counts as they were,
// and the caller's identifier handles as given.
TEST_F(AssocLinks, RefusalsChangeNeitherObject) {
    // node, mate and item get links below. other and spare stay without any, so that a refusal can
    // be traced to the one end that is already linked.
    const fvId node = make<Node>(), other = make<Node>(), mate = make<Node>();
    const fvId item = make<Item>(), spare = make<Item>();
    // An item in a second container, for the short link that cannot reach it.
    const uint16_t farOc = newContainer("far");
    const fvId farItem = make<Item>(farOc);
    releaseObjects();
    {
        // These four links are what the refusals with 101 run into. The link through items also
        // fills Item::node, and the one through buddy Item::buddyOf.
        fomHandle n = closedHandle(node), m = closedHandle(mate), i = closedHandle(item);
        ASSERT_EQ(fciSetAssoc(&n, Node::mate_fvAssocN, &m), 1) << errors();
        ASSERT_EQ(fciSetAssoc(&n, Node::buddy_fvAssocN, &i), 1) << errors();
        ASSERT_EQ(fciSetAssoc(&n, Node::left_fvAssocN, &i), 1) << errors();
        ASSERT_EQ(fciAddAssoc(&n, Node::items_fvAssocN, &i), 1) << errors();
    }
    ASSERT_NO_FATAL_FAILURE(commit());

    // number is the one error expected, 0 for none, and text a part of its message, null where it
    // is not checked. result is kept apart because a call may give 0 without signalling, or 1
    // without changing anything.
    struct Case {
        const char *what;
        std::function<int(fomHandle *, fomHandle *)> call;
        fvId source, target;
        int result;
        uint32_t number;
        const char *text;
    };
    // The 101 rows cover both sides: the source's own to-one end may be taken, or the to-one
    // inverse in the target. For an unknown word the changing calls and get signal 107, while the
    // exists and find calls answer 0 in silence. A null target counts as nothing to do and gives
    // 1.
    const Case cases[] = {
        {"null target",
         [](fomHandle *s, fomHandle *) {
             fomHandle none = fcivNullHandle;
             return fciAddAssoc(s, Node::items_fvAssocN, &none);
         },
         node, item, 1, 0, nullptr},
        {"set on a linked default to-one",
         [](fomHandle *s, fomHandle *t) { return fciSetAssoc(s, Node::mate_fvAssocN, t); }, node,
         other, 0, 101, nullptr},
        {"set on a linked inline short to-one",
         [](fomHandle *s, fomHandle *t) { return fciSetAssoc(s, Node::buddy_fvAssocN, t); }, node,
         spare, 0, 101, nullptr},
        {"set on a linked inline long to-one",
         [](fomHandle *s, fomHandle *t) { return fciSetAssoc(s, Node::left_fvAssocN, t); }, node,
         spare, 0, 101, nullptr},
        {"add on a linked inline to-one",
         [](fomHandle *s, fomHandle *t) { return fciAddAssoc(s, Node::left_fvAssocN, t); }, node,
         spare, 0, 101, nullptr},
        {"add to a target whose to-one inverse is linked",
         [](fomHandle *s, fomHandle *t) { return fciAddAssoc(s, Node::items_fvAssocN, t); }, other,
         item, 0, 101, nullptr},
        {"set to a target whose inline to-one inverse is linked",
         [](fomHandle *s, fomHandle *t) { return fciSetAssoc(s, Node::buddy_fvAssocN, t); }, other,
         item, 0, 101, nullptr},
        {"a short link to another container",
         [](fomHandle *s, fomHandle *t) { return fciSetAssoc(s, Node::buddy_fvAssocN, t); }, other,
         farItem, 0, 108, nullptr},
        {"add, unknown word",
         [](fomHandle *s, fomHandle *t) { return fciAddAssoc(s, kUnknownWord, t); }, node, spare, 0,
         107, "Cannot add the association"},
        {"set, unknown word",
         [](fomHandle *s, fomHandle *t) { return fciSetAssoc(s, kUnknownWord, t); }, node, spare, 0,
         107, "Cannot set the association"},
        {"subtract, unknown word",
         [](fomHandle *s, fomHandle *t) { return fciSubAssoc(s, kUnknownWord, t); }, node, spare, 0,
         107, "Cannot subtract the association"},
        {"delete, unknown word",
         [](fomHandle *s, fomHandle *) { return fciDelAssoc(s, kUnknownWord); }, node, spare, 0,
         107, "Cannot delete the association"},
        {"get, unknown word",
         [](fomHandle *s, fomHandle *) {
             fomHandle out{};
             return fciGetAssoc(s, kUnknownWord, &out, fvcRead);
         },
         node, spare, 0, 107, "Cannot get the association"},
        {"exists, unknown word",
         [](fomHandle *s, fomHandle *t) { return fciIsAssocExist(s, kUnknownWord, t); }, node,
         spare, 0, 0, nullptr},
        {"find, unknown word",
         [](fomHandle *s, fomHandle *) {
             fomHandle out{};
             return fciFindAssoc(s, kUnknownWord, &out, fvcRead);
         },
         node, spare, 0, 0, nullptr},
        {"invalid source",
         [](fomHandle *, fomHandle *t) {
             fomHandle bad = closedHandle(fvId{0, 0, 0, 0});
             return fciAddAssoc(&bad, Node::items_fvAssocN, t);
         },
         node, spare, 0, 906, nullptr},
    };
    // All six objects are compared in each case, not just the two in the call, because a wrong
    // change could also reach an object linked to one of them.
    const fvId all[] = {node, other, mate, item, spare, farItem};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // An identifier does not tell the class of its object, so the smaller of the two class
        // sizes is read, which stays inside either kind.
        std::vector<std::vector<uint8_t>> before;
        for (const fvId &id : all)
            before.push_back(
                bytesOf(id, sizeof(Node) < sizeof(Item) ? sizeof(Node) : sizeof(Item)));
        // Cleared after the snapshots, so that just the refused call is counted.
        signalled().clear();
        fomHandle s = closedHandle(c.source), t = closedHandle(c.target);
        EXPECT_EQ(c.call(&s, &t), c.result);
        if (c.number == 0) {
            EXPECT_THAT(numbers(), IsEmpty());
        } else {
            // Exactly one report is required before texts()[0] is read.
            ASSERT_THAT(numbers(), ElementsAre(c.number));
            if (c.text != nullptr) {
                EXPECT_THAT(texts()[0], ::testing::HasSubstr(c.text));
            }
        }
        EXPECT_EQ(s.kind, fomHandleClosed);
        EXPECT_EQ(t.kind, fomHandleClosed);
        // The kind alone would not show it if a refused call had put another identifier in the
        // target handle.
        EXPECT_TRUE(sameId(fciGetObjId(&t), c.target));
        for (size_t k = 0; k < std::size(all); ++k) {
            EXPECT_EQ(bytesOf(all[k], sizeof(Node) < sizeof(Item) ? sizeof(Node) : sizeof(Item)),
                      before[k])
                << k;
            EXPECT_EQ(openCountAfterOneOpen(all[k]), 1) << k;
        }
    }
    // The links made first are all still there.
    EXPECT_EQ(exists(node, Node::mate_fvAssocN, &mate), 1);
    EXPECT_EQ(exists(node, Node::buddy_fvAssocN, &item), 1);
    EXPECT_EQ(exists(node, Node::left_fvAssocN, &item), 1);
    EXPECT_EQ(exists(item, Item::node_fvAssocN, &node), 1);
    // other was the source of three refused calls, one of them an add to items, and must still be
    // without items.
    EXPECT_EQ(exists(other, Node::items_fvAssocN, nullptr), 0);
}

// A federation open for read: the changes are refused with 102 (add, set)
// and 105 (subtract, delete), and the links can still be read.
TEST_F(AssocLinks, ASourceThatCannotBeUpdatedIsRefused) {
    // The link from node to item is made while changes are still allowed; spare stays unlinked and
    // serves as the target of the refused calls.
    const fvId node = make<Node>(), item = make<Item>(), spare = make<Item>();
    releaseObjects();
    {
        fomHandle n = closedHandle(node), i = closedHandle(item);
        ASSERT_EQ(fciAddAssoc(&n, Node::items_fvAssocN, &i), 1) << errors();
    }
    releaseObjects();
    // The transaction is committed and the boot undone first, so that the federation can be booted
    // again for reading with the link already stored.
    ASSERT_EQ(fomCommitTran(0, 0), fomSuccess) << errors();
    ASSERT_EQ(fomResetBoot(), fomSuccess) << errors();
    ASSERT_NO_FATAL_FAILURE(bootAndBegin(fomDBModeRead));

    fomHandle n = closedHandle(node), i = closedHandle(item), sp = closedHandle(spare);
    signalled().clear();
    // Five calls, each signalling two numbers. The last one deletes an end that holds no links and
    // is refused all the same, so the refusal does not depend on there being something to delete.
    EXPECT_EQ(fciAddAssoc(&n, Node::items_fvAssocN, &sp), 0);
    EXPECT_EQ(fciSetAssoc(&n, Node::favourite_fvAssocN, &sp), 0);
    EXPECT_EQ(fciSubAssoc(&n, Node::items_fvAssocN, &i), 0);
    EXPECT_EQ(fciDelAssoc(&n, Node::items_fvAssocN), 0);
    EXPECT_EQ(fciDelAssoc(&n, Node::seen_fvAssocN), 0);
    // Each refusal follows the object manager's own report of the
    // federation's read-only access.
    EXPECT_THAT(numbers(), ElementsAre(2111, 102, 2111, 102, 2111, 105, 2111, 105, 2111, 105))
        << errors();
    EXPECT_EQ(n.kind, fomHandleClosed);
    // Reading still works in this mode, and the refused add has left no link to spare.
    EXPECT_EQ(exists(node, Node::items_fvAssocN, &item), 1);
    EXPECT_EQ(exists(node, Node::items_fvAssocN, &spare), 0);
}

}  // namespace
