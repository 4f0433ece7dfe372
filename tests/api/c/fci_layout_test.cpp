// The C interface seen from C: its headers compile as C with the records'
// C++ layout, and a C unit walks an association through it.
#include <gtest/gtest.h>

#include <cstddef>

#include "api/c/fci_assoc.h"
#include "api/c/fci_object.h"
#include "fci_fixture.h"

extern "C" size_t fciCLayout(int which);
extern "C" int fciCCountTargets(fomHandle *source, uint32_t word);
extern "C" size_t fvcPublicLayout(int which);

namespace {

using namespace fcitest;
using assoctest::Item;
using assoctest::Node;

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
        node = hn.id();
    }
    ASSERT_NO_FATAL_FAILURE(commit());
    fomHandle source = closedHandle(node);
    EXPECT_EQ(fciCCountTargets(&source, Node::items_fvAssocN), 2) << errors();
    EXPECT_EQ(fciCloseObj(&source), 1);
}

}  // namespace
