// The metaobject lists: non-owning element wrappers, list iterators that
// compare current positions only, and the levels of the depth-first walk
// (deep copy, depth-aware equality, chain ownership).
#include <gtest/gtest.h>

#include <list>
#include <memory>
#include <string>

#include "fasev_list.h"

namespace {

using fvas::iteratorStack;
using fvas::linkedLong;
using fvas::list_iterator;
using fvas::listElementP;

struct Item {
    explicit Item(int v) : value(v) {}
    int value;
};

typedef std::list<listElementP<Item>> ItemList;
typedef list_iterator<Item> ItemIterator;
typedef iteratorStack<Item, ItemIterator> ItemLevel;

ItemIterator endOf(const ItemList &l) { return ItemIterator(l.end(), l.end()); }

class Lists : public ::testing::Test {
protected:
    Item a{1}, b{2}, c{3};
    ItemList abc{&a, &b, &c};
    ItemList empty;
};

TEST_F(Lists, AnEmptyListsBeginIsAtItsEnd) {
    const ItemIterator begin(empty);
    EXPECT_TRUE(begin.isAtEnd());
    EXPECT_TRUE(begin == endOf(empty));
    EXPECT_FALSE(begin != endOf(empty));
    EXPECT_EQ(begin.asType(), 1);
}

TEST_F(Lists, TheUsualLoopVisitsEveryElementInInsertionOrder) {
    std::string seen;
    for (ItemIterator i(abc); i != endOf(abc); ++i) seen += std::to_string((*i).value);
    EXPECT_EQ(seen, "123");
    ItemIterator i(abc);
    EXPECT_EQ(i.elementP(), &a);
    ++(++(++i));
    EXPECT_TRUE(i.isAtEnd());
    EXPECT_TRUE(i == endOf(abc));
}

TEST_F(Lists, IteratorsOverDifferentListsNeverCompareEqual) {
    Item d{1};
    ItemList other{&d};
    ItemIterator x(abc), y(other);
    EXPECT_FALSE(x == y);
    // Both at their ends: each list has its own end position.
    ++y;
    EXPECT_TRUE(y.isAtEnd());
    EXPECT_FALSE(endOf(abc) == y);
    EXPECT_TRUE(endOf(abc) != y);
    EXPECT_FALSE(ItemIterator(empty) == endOf(other));
}

TEST_F(Lists, AssignedIteratorAnswersForTheOtherList) {
    ItemIterator i(abc);
    const ItemIterator e(empty);
    i = e;
    EXPECT_TRUE(i.isAtEnd());
    EXPECT_TRUE(i == endOf(empty));
    ItemIterator fresh;
    fresh = ItemIterator(abc);
    EXPECT_EQ(fresh.elementP(), &a);
    EXPECT_FALSE(fresh.isAtEnd());
}

TEST_F(Lists, PostfixIncrementReturnsTheOldPosition) {
    ItemIterator i(abc);
    const ItemIterator old = i++;
    EXPECT_EQ(old.elementP(), &a);
    EXPECT_EQ((*old).value, 1);
    EXPECT_EQ(i.elementP(), &b);
    EXPECT_EQ((++i).elementP(), &c);
}

TEST_F(Lists, ListPositionsAllowInsertingAtTheCurrentElement) {
    Item x{9};
    ItemIterator i(abc);
    ++i;
    // Inserting before the current element leaves the iterator on it.
    abc.insert(*i.listI(), &x);
    EXPECT_EQ(i.elementP(), &b);
    EXPECT_EQ(abc.size(), 4u);
    EXPECT_EQ(*i.endListI(), abc.cend());
    // Erasing there: the caller moves the position on with erase's answer.
    *i.nonConstListI() = abc.erase(*i.nonConstListI());
    EXPECT_EQ(i.elementP(), &c);
    std::string seen;
    for (ItemIterator j(abc); !j.isAtEnd(); ++j) seen += std::to_string((*j).value);
    EXPECT_EQ(seen, "193");
}

TEST_F(Lists, DestroyingAListLeavesItsElements) {
    auto owned = std::make_unique<Item>(42);
    {
        ItemList l;
        l.push_back(owned.get());
        l.push_back(owned.get());
        l.clear();
        l.push_back(owned.get());
    }
    // Still alive: under ASan a freed element would be reported here.
    EXPECT_EQ(owned->value, 42);
    fvas::hashElementP<Item> h(owned.get());
    EXPECT_EQ(static_cast<Item *>(h), owned.get());
}

// A three-level stack over abc (top at b), an empty list (middle) and a
// one-element list (bottom, visited).
class Levels : public Lists {
protected:
    Item d{4};
    ItemList bottomList{&d};

    ItemLevel *threeLevels() {
        ItemLevel *bottom = new ItemLevel(&bottomList);
        bottom->set_visited(1);
        ItemLevel *middle = new ItemLevel(&empty);
        middle->set_nextP(bottom);
        ItemLevel *top = new ItemLevel(&abc);
        ++top->iterator();
        top->set_nextP(middle);
        return top;
    }
};

TEST_F(Levels, ANewLevelStandsAtTheListsFirstElementUnvisited) {
    ItemLevel level(&abc);
    EXPECT_EQ(level.iterator().elementP(), &a);
    EXPECT_TRUE(level.end().isAtEnd());
    EXPECT_TRUE(level.end() == endOf(abc));
    EXPECT_EQ(level.nextP(), nullptr);
    EXPECT_EQ(level.visited(), 0);
    ItemLevel none(&empty);
    EXPECT_TRUE(none.iterator() == none.end());
}

TEST_F(Levels, ACopiedStackIsIndependentOfItsSource) {
    std::unique_ptr<ItemLevel> source(threeLevels());
    std::unique_ptr<ItemLevel> copy(new ItemLevel(*source));
    // Three new nodes with the same positions and flags.
    ASSERT_NE(copy->nextP(), nullptr);
    ASSERT_NE(copy->nextP()->nextP(), nullptr);
    EXPECT_EQ(copy->nextP()->nextP()->nextP(), nullptr);
    EXPECT_NE(copy->nextP(), source->nextP());
    EXPECT_NE(copy->nextP()->nextP(), source->nextP()->nextP());
    EXPECT_EQ(copy->iterator().elementP(), &b);
    EXPECT_EQ(copy->nextP()->nextP()->visited(), 1);
    EXPECT_EQ(copy->nextP()->nextP()->iterator().elementP(), &d);
    EXPECT_TRUE(*copy == *source);
    // Moving the copy's levels leaves the source's where they were.
    ++copy->iterator();
    ++copy->nextP()->nextP()->iterator();
    EXPECT_EQ(source->iterator().elementP(), &b);
    EXPECT_EQ(source->nextP()->nextP()->iterator().elementP(), &d);
    EXPECT_FALSE(*copy == *source);
    copy.reset();
    // The source walk is intact after the copy is gone (ASan would report
    // a shared node).
    EXPECT_EQ(source->nextP()->nextP()->iterator().elementP(), &d);
}

TEST_F(Levels, EqualityComparesEveryLevelAndTheDepth) {
    std::unique_ptr<ItemLevel> x(threeLevels()), y(threeLevels());
    EXPECT_TRUE(*x == *y);
    // Flags and end iterators take no part.
    y->nextP()->nextP()->set_visited(0);
    EXPECT_TRUE(*x == *y);
    // A lower level at another position.
    ++y->nextP()->nextP()->iterator();
    EXPECT_FALSE(*x == *y);

    // Same top position, different depth, in both orders.
    ItemLevel shallow(&abc);
    ++shallow.iterator();
    EXPECT_FALSE(shallow == *x);
    EXPECT_FALSE(*x == shallow);

    // A popped stack: the old top's nextP is cleared before it is freed, so
    // the levels below survive it.
    ItemLevel *below = x->nextP();
    x->set_nextP(nullptr);
    x.reset(below);
    EXPECT_TRUE(x->iterator() == x->end());
    EXPECT_EQ(x->nextP()->iterator().elementP(), &d);
}

TEST(LinkedLong, NewCellsGoInFrontAndTheHeadOwnsTheChain) {
    linkedLong *head = nullptr;
    for (unsigned long n = 1; n <= 3; ++n) {
        head = new linkedLong(head);
        EXPECT_EQ(*head->number_address(), 0ul);
        head->set_number(n);
    }
    EXPECT_EQ(*head->number_address(), 3ul);
    EXPECT_EQ(*head->nextP()->nextP()->number_address(), 1ul);
    EXPECT_EQ(head->nextP()->nextP()->nextP(), nullptr);
    // Deleting the first cell deletes all three (LeakSanitizer checks).
    delete head;

    // A long chain is freed without deep recursion.
    linkedLong *longChain = nullptr;
    for (int i = 0; i < 200000; ++i) longChain = new linkedLong(longChain);
    delete longChain;
}

}  // namespace
