// The C interface seen from C: its headers compile as C with the records'
// C++ layout, and a C unit walks an association through it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "api/c/fci_assoc.h"
#include "api/c/fci_object.h"
#include "fci_fixture.h"

// Answers with one size or offset as the C compiler sees it. The index is the only link to the C++
// table, so both lists must keep the same order.
extern "C" size_t fciCLayout(int which);
extern "C" int fciCCountTargets(fomHandle *source, uint32_t word);
extern "C" size_t fvcPublicLayout(int which);
// The caller supplies the target handles and their number; the test takes the result as the number
// of links made.
extern "C" int fciCLinkAll(fomHandle *source, uint32_t word, fomHandle *targets, int n);
extern "C" long fciCFillInts(void *array, unsigned n);

namespace {

using namespace fcitest;
using assoctest::Item;
using assoctest::Node;

// The two compilers each work out their own numbers, and a difference would mean that a record
// passed between them is read at the wrong places. The trace gives the index of the entry that
// differs.
TEST(CLayout, TheRecordsHaveOneLayoutInBothLanguages) {
    const size_t cpp[] = {sizeof(fomHandle),
                          sizeof(fvId),
                          sizeof(fvShortId),
                          sizeof(fciIterator),
                          offsetof(fciIterator, kind),
                          offsetof(fciIterator, state),
                          offsetof(fciIterator, classFilter)};
    for (int k = 0; k < int(sizeof cpp / sizeof cpp[0]); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(fciCLayout(k), cpp[k]);
    }
}

TEST(CLayout, ThePublicHeadersTwinsHaveTheKernelsLayout) {
    // Follows the order of fvcPublicLayout, which differs from the table above: the members of
    // fomHandle come first here, and index 4 is the size of fvId.
    const size_t cpp[] = {sizeof(fomHandle),      offsetof(fomHandle, data), offsetof(fomHandle, ocb),
                          offsetof(fomHandle, oid), sizeof(fvId),            offsetof(fvId, slot),
                          sizeof(fvShortId),      sizeof(fvMode),
                          sizeof(fciIterator),    offsetof(fciIterator, kind),
                          offsetof(fciIterator, state), offsetof(fciIterator, classFilter),
                          offsetof(fomItHandle, predicate), offsetof(fomItHandle, level)};
    for (int k = 0; k < int(sizeof cpp / sizeof cpp[0]); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(fvcPublicLayout(k), cpp[k]);
    }
}

TEST_F(CInterface, ACProgramWalksAnAssociation) {
    fvId node;
    {
        Handle hn, hi[2];
        Node *n = create<Node>(hn);
        for (Handle &h : hi) {
            create<Item>(h);
            ASSERT_EQ(n->add_items(h), 1) << errors();
        }
        // Only the identifier leaves the block; the handles end with it, before the commit, and
        // the C function starts from a closed handle.
        node = hn.id();
    }
    ASSERT_NO_FATAL_FAILURE(commit());
    fomHandle source = closedHandle(node);
    EXPECT_EQ(fciCCountTargets(&source, Node::items_fvAssocN), 2) << errors();
    EXPECT_EQ(fciCloseObj(&source), 1);
}

// Links and arrays made from C are what the C++ side then reads.
TEST_F(CInterface, ACProgramLinksObjectsAndFillsAnArray) {
    fvId node, items[3], vobj;
    {
        Handle hn, hi[3];
        create<Node>(hn);
        node = hn.id();
        for (int k = 0; k < 3; ++k) {
            create<Item>(hi[k]);
            items[k] = hi[k].id();
        }
    }
    vobj = newObject(kTypeV);
    releaseObjects();
    fomHandle source = closedHandle(node);
    fomHandle targets[3];
    for (int k = 0; k < 3; ++k) targets[k] = closedHandle(items[k]);
    EXPECT_EQ(fciCLinkAll(&source, Node::items_fvAssocN, targets, 3), 3) << errors();
    EXPECT_EQ(fciCloseObj(&source), 1);

    fomHandle hv = closedHandle(vobj);
    auto *v = static_cast<VObj *>(fciGetObjVM(&hv));
    ASSERT_NE(v, nullptr) << errors();
    void *ints = nullptr;
    // Copies the pointer stored at the start of the array member, which is what the C function
    // takes, without reading the member through another type.
    memcpy(&ints, &v->ints, sizeof ints);
    // The sum is 20, which fits the elements 2, 4, 6 and 8; the last of them is read again after
    // the commit.
    EXPECT_EQ(fciCFillInts(ints, 4), 2 * (1 + 2 + 3 + 4)) << errors();
    EXPECT_EQ(fciCloseObj(&hv), 1);
    ASSERT_NO_FATAL_FAILURE(commit());

    Handle nodeHandle;
    nodeHandle = node;
    fomHandle hi = closedHandle(items[1]);
    auto *item = static_cast<Item *>(fciGetObjVM(&hi));
    ASSERT_NE(item, nullptr);
    // The links were made from the node's side, and this asks the item's side, so both directions
    // must have been entered.
    EXPECT_EQ(item->exist_node(nodeHandle), 1);
    EXPECT_EQ(fciCloseObj(&hi), 1);
    // The handle is set to the bare identifier again, so the array is read through a newly opened
    // object rather than the old pointer.
    hv = closedHandle(vobj);
    v = static_cast<VObj *>(fciGetObjVM(&hv));
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(v->ints.size(), 4u);
    EXPECT_EQ(v->ints[3], 8);
    EXPECT_EQ(fciCloseObj(&hv), 1);
    EXPECT_THAT(numbers(), ::testing::IsEmpty());
}

}  // namespace
