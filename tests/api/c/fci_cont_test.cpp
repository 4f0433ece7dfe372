// Containers through the C interface on a federation opened through it:
// control of a container moves to a partition and back, an open handle
// being given back first, and a container's handle is made by number.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "api/c/fci_cont.h"
#include "api/c/fci_db.h"
#include "api/c/fci_fd.h"
#include "api/c/fci_handle.h"
#include "api/c/fci_object.h"
#include "api_fixture.h"
#include "doubles.h"
#include "sysdb_fixture.h"

namespace {

using ::testing::IsEmpty;

constexpr unsigned kFD = 1;

class CContainers : public SystemDatabase {
protected:
    CContainers() { journal = true; }
    void SetUp() override {
        fvdouble::resetFom();
        ASSERT_NO_FATAL_FAILURE(SystemDatabase::SetUp());
        apitest::declareClasses();
        ASSERT_EQ(fciOpenFD(bootFile.c_str(), fvcUpdate), int(kFD)) << errors();
        signalled().clear();
    }
    static std::vector<uint32_t> numbers() {
        std::vector<uint32_t> n;
        for (const auto &s : signalled()) n.push_back(s.number);
        return n;
    }
    void commitAndReopen() {
        releaseObjects();
        ASSERT_NO_FATAL_FAILURE(commit());
        ASSERT_EQ(fciOpenFD(bootFile.c_str(), fvcUpdate), int(kFD)) << errors();
        signalled().clear();
    }
};

TEST_F(CContainers, ControlOfAContainerMovesToAPartitionAndBack) {
    const std::string journalDir = dir.file("east-jnl");
    mkdir(journalDir.c_str(), 0700);
    const int east = fciNewAP(kFD, "east", "", "", dir.file("east.FDDB").c_str(), "",
                              dir.file("east.boot").c_str(), "", journalDir.c_str());
    ASSERT_NE(east, 0) << errors();
    const int db = fciNewDB(kFD, "alpha");
    ASSERT_NE(db, 0) << errors();
    fomHandle nearDb{};
    fciSetHandleByDBID(&nearDb, unsigned(db));
    fomHandle made{};
    ASSERT_EQ(fciCreateContObj(fpiTypeContObj, &nearDb, "box", 0, 4, 10, &made), 1) << errors();
    const fvId box = fciGetObjId(&made);
    ASSERT_EQ(fciCloseObj(&made), 1);
    ASSERT_NO_FATAL_FAILURE(commitAndReopen());

    fomHandle c{};
    ASSERT_EQ(fciOpenContObj(unsigned(db), "box", fvcRead, &c), 1) << errors();
    EXPECT_EQ(fciContObjControlledBy(&c), 0u);
    ASSERT_EQ(fciTransferControlContObj(&c, unsigned(east)), 1) << errors();
    // The open handle was given back before the container moved.
    EXPECT_EQ(c.kind, fomHandleClosed);
    EXPECT_TRUE(fpiSameId(fciGetObjId(&c), box));
    EXPECT_EQ(fciContObjControlledBy(&c), unsigned(east));
    ASSERT_NO_FATAL_FAILURE(commitAndReopen());

    // Its container object is still found by number where it now lives.
    fomHandle byNumber{};
    ASSERT_EQ(fciSetContObjHandle(&byNumber, unsigned(db), box.oc), 1) << errors();
    EXPECT_TRUE(fpiSameId(fciGetObjId(&byNumber), box));
    EXPECT_EQ(fciContObjControlledBy(&byNumber), unsigned(east));
    ASSERT_EQ(fciOpenObj(&byNumber, fvcRead), 1) << errors();
    ASSERT_EQ(fciReturnControlContObj(&byNumber), 1) << errors();
    EXPECT_EQ(byNumber.kind, fomHandleClosed);
    EXPECT_EQ(fciContObjControlledBy(&byNumber), 0u);
    EXPECT_THAT(numbers(), IsEmpty());
    ASSERT_NO_FATAL_FAILURE(commitAndReopen());
    EXPECT_EQ(fciIsContObjExist(unsigned(db), "box"), 1);
}

}  // namespace
