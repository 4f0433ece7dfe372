// The association iterator of the C interface: walks of the default
// association array and of inline to-many members (long and short links),
// in an open mode or as identifiers; the source opened for the walk and
// given back; empty ends; and the refusals of the start and of a step on
// another kind of iterator.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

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
            EXPECT_EQ(itr.handle.kind, mode == 0 ? fomHandleClosed : 0);
            ids.push_back(fciGetObjId(&itr.handle));
            if (ids.size() > 100) break;
        }
        return ids;
    }
    static bool atEnd(const fciIterator &itr) {
        return itr.state.status == fomEnd &&
               memcmp(&itr.handle, &fcivNullHandle, sizeof itr.handle) == 0;
    }
    // The open references the object has after opening it once more.
    int openCountAfterOneOpen(const fvId &id) {
        fomHandle h = closedHandle(id);
        if (fciOpenObj(&h, fvcRead) != 1) return -1;
        const int n = h.ocb->handle.openCount;
        fciCloseObj(&h);
        return n;
    }
};

TEST_F(AssocIterator, TheTargetsOfTheDefaultArrayAreWalkedFromAnIdentifierSource) {
    fvId node;
    std::vector<fvId> items;
    {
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
    ASSERT_EQ(fciAssocItrInit(&source, Node::items_fvAssocN, fvcRead, &itr), 1) << errors();
    EXPECT_EQ(itr.kind, fciItrAssoc);
    EXPECT_EQ(fciGetObjOpenMode(&source), fvcRead);  // opened for the walk

    EXPECT_THAT(asTuples(walk(itr, fvcRead)), UnorderedElementsAreArray(asTuples(items)));
    EXPECT_TRUE(atEnd(itr));
    EXPECT_EQ(fciAssocItrNext(&itr), 0);
    EXPECT_EQ(context(), nullptr);
    // Each target was closed again when the walk stepped on.
    for (const fvId &i : items) EXPECT_EQ(openCountAfterOneOpen(i), 1);
    // The source stays open until its holder closes it.
    EXPECT_EQ(fciGetObjOpenMode(&source), fvcRead);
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
            ASSERT_EQ(create<Node>(h)->set_left(hi), 1) << errors();
            lefts.push_back(h.id());
        }
        Node *t = create<Node>(ht);
        for (Handle &h : tagItems) {
            create<Item>(h);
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
        const std::vector<fvId> &targets;
    } cases[] = {
        {"long links (Item::leftOf)", item, Item::leftOf_fvAssocN, lefts},
        {"short links (Node::tags)", tagged, Node::tags_fvAssocN, tags},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        fomHandle source = closedHandle(c.source);
        fciIterator itr{};
        ASSERT_EQ(fciAssocItrInit(&source, c.word, fvcNoOpen, &itr), 1) << errors();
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
    ASSERT_EQ(fciAssocItrInit(&source, Node::items_fvAssocN, fvcRead, &itr), 1) << errors();
    EXPECT_TRUE(atEnd(itr));
    EXPECT_EQ(source.kind, fomHandleClosed);
    EXPECT_EQ(fciAssocItrNext(&itr), 0);

    // A source the caller holds open stays open, with its one reference.
    fomHandle open = closedHandle(node);
    ASSERT_EQ(fciOpenObj(&open, fvcRead), 1);
    ASSERT_EQ(fciAssocItrInit(&open, Node::seen_fvAssocN, fvcRead, &itr), 1) << errors();
    EXPECT_EQ(fciAssocItrNext(&itr), 0);
    EXPECT_EQ(fciGetObjOpenMode(&open), fvcRead);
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
        signalled().clear();
        fomHandle source = closedHandle(c.source);
        fciIterator itr;
        memset(&itr, 0xA5, sizeof itr);
        EXPECT_EQ(fciAssocItrInit(&source, c.word, fvcRead, &itr), 0);
        EXPECT_EQ(numbers(), c.numbers);
        ASSERT_FALSE(signalled().empty());
        EXPECT_EQ(signalled().back().text, c.last);
        EXPECT_TRUE(atEnd(itr));
        EXPECT_EQ(source.kind, fomHandleClosed);
        EXPECT_EQ(fciAssocItrNext(&itr), 0);
        EXPECT_EQ(numbers(), c.numbers);  // the step reports nothing more
    }
    EXPECT_EQ(openCountAfterOneOpen(node), 1);

    // A source that cannot be opened: the object manager's error, then 106.
    signalled().clear();
    fomHandle missing = closedHandle(fvId{kSysDb, fomDefaultContainer, 999, 1});
    fciIterator itr{};
    EXPECT_EQ(fciAssocItrInit(&missing, Node::items_fvAssocN, fvcRead, &itr), 0);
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
    memset(&itr, 0x5A, sizeof itr);
    fciIterator before;
    memcpy(&before, &itr, sizeof itr);
    fomHandle null{};
    fomHandle database{};
    database.kind = 3;
    database.oid.db = kSysDb;
    EXPECT_EQ(fciAssocItrInit(&null, Node::items_fvAssocN, fvcRead, &itr), 0);
    EXPECT_EQ(fciAssocItrInit(&database, Node::items_fvAssocN, fvcRead, &itr), 0);
    EXPECT_EQ(fciAssocItrInit(nullptr, Node::items_fvAssocN, fvcRead, &itr), 0);
    EXPECT_THAT(numbers(), ElementsAre(906, 906, 900));
    EXPECT_EQ(signalled()[0].text, "fciAssocItrInit(): The object handle is not valid");
    EXPECT_NE(signalled()[2].text.find("(source != 0)"), std::string::npos);
    EXPECT_EQ(memcmp(&itr, &before, sizeof itr), 0);

    // A step on an iterator of another kind: 153, and the context text
    // cleared afterwards.
    signalled().clear();
    fciIterator other{};
    other.kind = fciItrCont;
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
    fomHandle source = closedHandle(fvId{kSysDb, fomDefaultContainer, 1, 1});
    EXPECT_EQ(fciAssocItrInit(&source, Node::items_fvAssocN, fvcRead, nullptr), 0);
    EXPECT_EQ(fciAssocItrNext(nullptr), 0);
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
            fomHandle out = closedHandle(c.source);
            ASSERT_EQ(fciGetAssoc(&source, c.word, &out, mode), 1) << errors();
            // The identifier source is given back as it came.
            EXPECT_EQ(source.kind, fomHandleClosed);
            EXPECT_TRUE(sameId(fciGetObjId(&out), c.target));
            const bool none = sameId(c.target, fvId{0, 0, 0, 0});
            EXPECT_EQ(fciGetObjOpenMode(&out), none ? 0 : int(mode));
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

}  // namespace
