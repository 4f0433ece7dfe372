// Variable-size arrays through the C interface: the element storage of
// stored arrays (header 4 or 8 after the count word) and of heap blocks,
// stored arrays opened on first use, arrays without elements, and the
// bound errors with their arguments.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "api/c/fci_object.h"
#include "api/c/fci_varray.h"
#include "fci_fixture.h"
#include "objects/fom_ocb.h"
#include "objects/fom_var.h"

namespace {

using namespace fcitest;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

void *memberValue(const void *member) {
    void *p = nullptr;
    memcpy(&p, member, sizeof p);
    return p;
}

class VArrays : public CInterface {
protected:
    // A committed VObj whose ints are {10, 20, 30} and whose reals are
    // {1.5, -2.5, 4.0}, and no other array; its identifier.
    fvId storedObject() {
        fomHandle nearH = closedHandle(fvId{kSysDb, fomDefaultContainer, 0, 0});
        fomHandle h{};
        EXPECT_EQ(fomNewObj(kTypeV, &nearH, &h, 0, 0, 0, nullptr), fomSuccess) << errors();
        auto *v = static_cast<VObj *>(h.data);
        if (v == nullptr) return fvId{0, 0, 0, 0};
        EXPECT_EQ(v->ints.resize(3), 1);
        EXPECT_EQ(v->reals.resize(3), 1);
        for (unsigned k = 0; k < 3; ++k) {
            v->ints.iset(k, int(10 * (k + 1)));
            v->reals.iset(k, k == 0 ? 1.5 : k == 1 ? -2.5 : 4.0);
        }
        const fvId id = fpiIdFromOid(fomOCBOid(h.ocb));
        fomCloseObj(&h, 0, om);
        return id;
    }
};

TEST_F(VArrays, TheElementStorageFollowsTheHeaderOfTheElementSize) {
    const fvId id = storedObject();
    ASSERT_NO_FATAL_FAILURE(commit());
    fomHandle h = closedHandle(id);
    auto *v = static_cast<VObj *>(fciGetObjVM(&h));
    ASSERT_NE(v, nullptr) << errors();
    void *ints = memberValue(&v->ints);
    void *reals = memberValue(&v->reals);
    // Reopened after the commit, the arrays are not read yet.
    ASSERT_EQ(static_cast<fomVCB *>(ints)->handle.slot, fomVarrayNotOpen);
    ASSERT_EQ(static_cast<fomVCB *>(reals)->handle.slot, fomVarrayNotOpen);

    // The size opens the array; the storage starts 4 bytes after the
    // count word for 4-byte elements ...
    EXPECT_EQ(fciGetVArraySize(ints), 3u);
    EXPECT_NE(static_cast<fomVCB *>(ints)->handle.slot, fomVarrayNotOpen);
    auto *intBase = static_cast<const char *>(fciGetVar(ints, 2, sizeof(int)));
    ASSERT_NE(intBase, nullptr);
    EXPECT_EQ(intBase, static_cast<const char *>(fomVarBytes(static_cast<fomVCB *>(ints))) + 4);
    int i[3];
    memcpy(i, intBase, sizeof i);
    EXPECT_THAT(i, ElementsAre(10, 20, 30));

    // ... and 8 bytes after it for 8-byte ones; fciGetVar opens the array
    // itself and returns the start of the storage for any valid index.
    auto *realBase = static_cast<const char *>(fciGetVar(reals, 1, sizeof(double)));
    ASSERT_NE(realBase, nullptr);
    EXPECT_EQ(realBase, static_cast<const char *>(fomVarBytes(static_cast<fomVCB *>(reals))) + 8);
    EXPECT_EQ(fciGetVar(reals, 0, sizeof(double)), realBase);
    // The caller's element size picks the header: up to 4 bytes the
    // storage follows the count word, above it one more word.
    const char *intBytes = static_cast<const char *>(fomVarBytes(static_cast<fomVCB *>(ints)));
    for (const auto &[size, offset] :
         {std::pair<unsigned, int>{1, 4}, {2, 4}, {4, 4}, {8, 8}, {16, 8}})
        EXPECT_EQ(fciGetVar(ints, 0, size), intBytes + offset) << "element size " << size;
    double d[3];
    memcpy(d, realBase, sizeof d);
    EXPECT_THAT(d, ElementsAre(1.5, -2.5, 4.0));
    // Reading never upgrades the owner.
    EXPECT_EQ(fciGetObjOpenMode(&h), fvcRead);
    EXPECT_THAT(numbers(), IsEmpty());
    EXPECT_EQ(fciCloseObj(&h), 1);
}

TEST_F(VArrays, AnIndexPastTheEndSignalsTheRangeAndTheIndex) {
    const fvId id = storedObject();
    fomHandle h = closedHandle(id);
    auto *v = static_cast<VObj *>(fciGetObjVM(&h));
    ASSERT_NE(v, nullptr) << errors();
    fciSetContext(nullptr);
    signalled().clear();
    EXPECT_EQ(fciGetVar(memberValue(&v->ints), 3, 4), nullptr);
    EXPECT_EQ(fciGetVar(memberValue(&v->reals), 7, 8), nullptr);
    EXPECT_THAT(numbers(), ElementsAre(92, 92));
    EXPECT_EQ(signalled()[0].text,
              "VArray index out of bounds - valid range is [0:2], but the index passed in was 3");
    EXPECT_EQ(signalled()[1].text,
              "VArray index out of bounds - valid range is [0:2], but the index passed in was 7");
    EXPECT_EQ(signalled()[0].level, fvErrorLevelError);
    EXPECT_EQ(fciCloseObj(&h), 1);
}

TEST_F(VArrays, AnArrayThatDoesNotExistHasNoElements) {
    fomHandle nearH = closedHandle(fvId{kSysDb, fomDefaultContainer, 0, 0});
    fomHandle h{};
    ASSERT_EQ(fomNewObj(kTypeV, &nearH, &h, 0, 0, 0, nullptr), fomSuccess) << errors();
    auto *v = static_cast<VObj *>(h.data);
    void *ints = memberValue(&v->ints);
    ASSERT_EQ(static_cast<fomVCB *>(ints)->handle.slot, fomVarrayAbsent);
    fciSetContext(nullptr);
    EXPECT_EQ(fciGetVar(ints, 0, 4), nullptr);
    EXPECT_EQ(fciGetVArraySize(ints), 0u);
    EXPECT_THAT(numbers(), ElementsAre(91));
    EXPECT_EQ(signalled()[0].text,
              "VArray size is 0 - cannot access any element, and the index passed in was 0");
    EXPECT_EQ(fciCloseObj(&h), 1);
}

TEST_F(VArrays, HeapBlocksKeepTheirElementsAfterTwoWords) {
    // A transient array as the C++ interface makes it: {0, count} and the
    // elements from byte 8, whatever their size.
    fpiVArray<short> three(3);
    void *block = memberValue(&three);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(fciGetVArraySize(block), 3u);
    EXPECT_EQ(fciGetVar(block, 2, sizeof(short)), static_cast<char *>(block) + 8);
    fciSetContext(nullptr);
    EXPECT_EQ(fciGetVar(block, 3, sizeof(short)), nullptr);

    // An empty heap block reports the empty array, not a range ending at
    // the highest unsigned number.
    uint32_t empty[2] = {0, 0};
    EXPECT_EQ(fciGetVArraySize(empty), 0u);
    EXPECT_EQ(fciGetVar(empty, 0, 4), nullptr);
    EXPECT_THAT(numbers(), ElementsAre(92, 91));
    EXPECT_EQ(signalled()[0].text,
              "VArray index out of bounds - valid range is [0:2], but the index passed in was 3");

    // No array at all: no elements, and no element storage to ask for.
    signalled().clear();
    EXPECT_EQ(fciGetVArraySize(nullptr), 0u);
    EXPECT_EQ(fciGetVar(nullptr, 0, 4), nullptr);
    ASSERT_THAT(numbers(), ElementsAre(900));
    EXPECT_EQ(signalled()[0].level, fvErrorLevelFatal);
    EXPECT_NE(signalled()[0].text.find("(header != 0)"), std::string::npos);
    EXPECT_NE(signalled()[0].text.find("in file fciVarray"), std::string::npos);
}

TEST_F(VArrays, ANewArrayHoldsItsCountAndOpensTheOwnerForUpdate) {
    const fvId id = storedObject();
    ASSERT_NO_FATAL_FAILURE(commit());
    fomHandle h = closedHandle(id);
    auto *v = static_cast<VObj *>(fciGetObjVM(&h));
    ASSERT_NE(v, nullptr) << errors();
    ASSERT_EQ(fciGetObjOpenMode(&h), fvcRead);
    void *ints = memberValue(&v->ints);
    // No elements: nothing changes.
    EXPECT_EQ(fciNewVar(ints, 0, sizeof(int)), nullptr);
    EXPECT_EQ(fciGetObjOpenMode(&h), fvcRead);
    EXPECT_EQ(fciGetVArraySize(ints), 3u);

    auto *base = static_cast<char *>(fciNewVar(ints, 5, sizeof(int)));
    ASSERT_NE(base, nullptr) << errors();
    EXPECT_EQ(fciGetObjOpenMode(&h), fvcUpdate);
    EXPECT_EQ(fciGetVArraySize(ints), 5u);
    EXPECT_EQ(base, static_cast<char *>(fciGetVar(ints, 4, sizeof(int))));
    const int values[5] = {1, 2, 3, 4, 5};
    memcpy(base, values, sizeof values);
    EXPECT_EQ(fciCloseObj(&h), 1);
    ASSERT_NO_FATAL_FAILURE(commit());

    fomHandle again = closedHandle(id);
    v = static_cast<VObj *>(fciGetObjVM(&again));
    ASSERT_NE(v, nullptr);
    ints = memberValue(&v->ints);
    ASSERT_EQ(fciGetVArraySize(ints), 5u);
    int read[5];
    memcpy(read, fciGetVar(ints, 0, sizeof(int)), sizeof read);
    EXPECT_THAT(read, ElementsAre(1, 2, 3, 4, 5));
    EXPECT_EQ(fciCloseObj(&again), 1);
    EXPECT_THAT(numbers(), IsEmpty());
}

// Resizing: the same count is a read (the owner stays open for read and
// the storage comes back), a larger count keeps the first elements, 0
// deletes the stored array, and a count given to an array that does not
// exist creates it; each state survives the commit.
TEST_F(VArrays, ResizingKeepsTheFirstElementsAndZeroDeletes) {
    const fvId id = storedObject();
    ASSERT_NO_FATAL_FAILURE(commit());
    fomHandle h = closedHandle(id);
    auto *v = static_cast<VObj *>(fciGetObjVM(&h));
    ASSERT_NE(v, nullptr) << errors();
    void *ints = memberValue(&v->ints);
    void *reals = memberValue(&v->reals);

    auto *same = static_cast<char *>(fciResizeVar(reals, 3, sizeof(double)));
    ASSERT_NE(same, nullptr) << errors();
    EXPECT_EQ(same, static_cast<char *>(fomVarBytes(static_cast<fomVCB *>(reals))) + 8);
    EXPECT_EQ(fciGetObjOpenMode(&h), fvcRead);

    auto *grown = static_cast<char *>(fciResizeVar(ints, 5, sizeof(int)));
    ASSERT_NE(grown, nullptr) << errors();
    EXPECT_EQ(fciGetObjOpenMode(&h), fvcUpdate);
    EXPECT_EQ(fciGetVArraySize(ints), 5u);
    EXPECT_EQ(grown, static_cast<char *>(fomVarBytes(static_cast<fomVCB *>(ints))) + 4);
    const int tail[2] = {40, 50};
    memcpy(grown + 3 * sizeof(int), tail, sizeof tail);

    EXPECT_EQ(fciResizeVar(reals, 0, sizeof(double)), nullptr);
    EXPECT_EQ(static_cast<fomVCB *>(reals)->handle.slot, fomVarrayAbsent);
    EXPECT_EQ(fciGetVArraySize(reals), 0u);
    EXPECT_THAT(numbers(), IsEmpty());
    EXPECT_EQ(fciCloseObj(&h), 1);
    ASSERT_NO_FATAL_FAILURE(commit());

    fomHandle again = closedHandle(id);
    v = static_cast<VObj *>(fciGetObjVM(&again));
    ASSERT_NE(v, nullptr);
    ints = memberValue(&v->ints);
    reals = memberValue(&v->reals);
    ASSERT_EQ(fciGetVArraySize(ints), 5u);
    int read[5];
    memcpy(read, fciGetVar(ints, 0, sizeof(int)), sizeof read);
    EXPECT_THAT(read, ElementsAre(10, 20, 30, 40, 50));
    EXPECT_EQ(static_cast<fomVCB *>(reals)->handle.slot, fomVarrayAbsent);
    EXPECT_EQ(fciGetVArraySize(reals), 0u);

    // Shrinking keeps the head; a deleted array is made again by a count.
    ASSERT_NE(fciResizeVar(ints, 2, sizeof(int)), nullptr) << errors();
    auto *fresh = static_cast<char *>(fciResizeVar(reals, 2, sizeof(double)));
    ASSERT_NE(fresh, nullptr) << errors();
    EXPECT_EQ(fresh, static_cast<char *>(fomVarBytes(static_cast<fomVCB *>(reals))) + 8);
    const double two[2] = {7.25, -1.0};
    memcpy(fresh, two, sizeof two);
    EXPECT_EQ(fciCloseObj(&again), 1);
    ASSERT_NO_FATAL_FAILURE(commit());

    fomHandle third = closedHandle(id);
    v = static_cast<VObj *>(fciGetObjVM(&third));
    ASSERT_NE(v, nullptr);
    ints = memberValue(&v->ints);
    reals = memberValue(&v->reals);
    ASSERT_EQ(fciGetVArraySize(ints), 2u);
    memcpy(read, fciGetVar(ints, 0, sizeof(int)), 2 * sizeof(int));
    EXPECT_EQ(read[0], 10);
    EXPECT_EQ(read[1], 20);
    ASSERT_EQ(fciGetVArraySize(reals), 2u);
    double d[2];
    memcpy(d, fciGetVar(reals, 1, sizeof(double)), sizeof d);
    EXPECT_THAT(d, ElementsAre(7.25, -1.0));
    EXPECT_EQ(fciCloseObj(&third), 1);
    EXPECT_THAT(numbers(), IsEmpty());
}

// Opening reads a committed array without upgrading the owner; deleting
// opens the owner for update and leaves no array; neither accepts an
// array that is not there to open.
TEST_F(VArrays, OpenAndDeleteAStoredArray) {
    const fvId id = storedObject();
    ASSERT_NO_FATAL_FAILURE(commit());
    fomHandle h = closedHandle(id);
    auto *v = static_cast<VObj *>(fciGetObjVM(&h));
    ASSERT_NE(v, nullptr) << errors();
    auto *ints = static_cast<fomVCB *>(memberValue(&v->ints));
    ASSERT_EQ(ints->handle.slot, fomVarrayNotOpen);
    EXPECT_EQ(fciOpenVar(ints), 1) << errors();
    EXPECT_LT(ints->handle.slot, fomVarrayNotOpen);
    EXPECT_EQ(fciOpenVar(ints), 1);
    EXPECT_EQ(fciGetObjOpenMode(&h), fvcRead);

    EXPECT_EQ(fciDeleteVArray(ints), 1) << errors();
    EXPECT_EQ(fciGetObjOpenMode(&h), fvcUpdate);
    EXPECT_EQ(ints->handle.slot, fomVarrayAbsent);
    EXPECT_EQ(fciGetVArraySize(ints), 0u);
    // Deleting what is gone is no fault; opening it is.
    EXPECT_EQ(fciDeleteVArray(ints), 1);
    signalled().clear();
    EXPECT_EQ(fciOpenVar(ints), 0);
    EXPECT_FALSE(numbers().empty());
    EXPECT_EQ(fciCloseObj(&h), 1);
}

// An owner that cannot be opened for update (the federation is open for
// read) is refused with 93 by every changing function, and the array is
// left as it was.
TEST_F(VArrays, AnOwnerThatCannotBeUpdatedRefusesEveryChange) {
    const fvId id = storedObject();
    releaseObjects();
    ASSERT_EQ(fomCommitTran(0, 0), fomSuccess) << errors();
    ASSERT_EQ(fomResetBoot(), fomSuccess) << errors();
    ASSERT_NO_FATAL_FAILURE(bootAndBegin(fomDBModeRead));

    fomHandle h = closedHandle(id);
    auto *v = static_cast<VObj *>(fciGetObjVM(&h));
    ASSERT_NE(v, nullptr) << errors();
    void *ints = memberValue(&v->ints);
    ASSERT_EQ(fciGetVArraySize(ints), 3u);
    signalled().clear();
    EXPECT_EQ(fciUpdateVArray(ints), 0);
    EXPECT_EQ(fciResizeVar(ints, 4, sizeof(int)), nullptr);
    EXPECT_EQ(fciNewVar(ints, 2, sizeof(int)), nullptr);
    EXPECT_EQ(fciDeleteVArray(ints), 0);
    std::vector<int> refusals;
    for (const auto &s : signalled())
        if (s.number == 93) refusals.push_back(s.number);
    EXPECT_EQ(refusals.size(), 4u) << errors();
    const std::vector<std::string> said = texts();
    EXPECT_EQ(std::count_if(said.begin(), said.end(),
                            [](const std::string &t) {
                                return t.find(
                                           "Cannot update the VArray because the object "
                                           "containing it cannot be updated") != std::string::npos;
                            }),
              4)
        << errors();
    EXPECT_EQ(fciGetObjOpenMode(&h), fvcRead);
    EXPECT_EQ(fciGetVArraySize(ints), 3u);
    int read[3];
    memcpy(read, fciGetVar(ints, 0, sizeof(int)), sizeof read);
    EXPECT_THAT(read, ElementsAre(10, 20, 30));
    EXPECT_EQ(fciCloseObj(&h), 1);
}

// Every function that needs an array asserts on a null one; transient
// heap blocks are the C++ interface's and are not resized or deleted.
TEST_F(VArrays, NullAndTransientArrays) {
    struct Case {
        const char *name;
        bool refused;
    };
    fciSetContext(nullptr);
    const Case cases[] = {
        {"open", fciOpenVar(nullptr) == 0},
        {"resize", fciResizeVar(nullptr, 2, 4) == nullptr},
        {"update", fciUpdateVArray(nullptr) == 0},
        {"delete", fciDeleteVArray(nullptr) == 0},
        {"new", fciNewVar(nullptr, 2, 4) == nullptr},
    };
    for (const Case &c : cases) EXPECT_TRUE(c.refused) << c.name;
    ASSERT_THAT(numbers(), ElementsAre(900, 900, 900, 900, 900));
    for (const auto &s : signalled())
        EXPECT_NE(s.text.find("(header != 0)"), std::string::npos) << s.text;

    signalled().clear();
    fpiVArray<int> two(2);
    void *block = memberValue(&two);
    EXPECT_EQ(fciOpenVar(block), 1);
    EXPECT_EQ(fciUpdateVArray(block), 1);
    EXPECT_EQ(fciResizeVar(block, 5, sizeof(int)), nullptr);
    EXPECT_EQ(fciDeleteVArray(block), 0);
    EXPECT_EQ(fciGetVArraySize(block), 2u);
    EXPECT_THAT(numbers(), IsEmpty());
}

}  // namespace
