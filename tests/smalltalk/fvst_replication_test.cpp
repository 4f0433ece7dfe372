// Database images, tie-breakers and replication through libfvst. The
// database's file lies behind a data server in a process of its own, as
// the kernel copies and votes on images only through data servers; the
// test program starts it and stops it by its process id. A host named
// without a port reaches that server (the transport's port for data
// servers is set to it), so files placed on this host by default are
// served too.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "fvams_process.h"
#include "messaging/fnm_transport.h"
#include "fvst.h"
#include "fvst_storage_fixture.h"

namespace {

using fvststorage::Storage;
using fvsttest::Errors;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

class Served : public Storage {
protected:
    void SetUp() override {
        ams = fvtest::fvamsUnder(dir.file("ams"));
        ASSERT_TRUE(ams->start()) << ams->error();
        fnmSetDizPort(static_cast<unsigned short>(ams->port()));
        ASSERT_NO_FATAL_FAILURE(Storage::SetUp());
        const std::string file = dir.file("ams/root/served.fv");
        db = st.newDB(unsigned(fd), "served", 0, 0, ams->host().c_str(), file.c_str(), 1, 0, ctx);
        ASSERT_NE(db, 0) << text(Errors::take());
    }
    void TearDown() override {
        Storage::TearDown();
        if (ams != nullptr) ams->kill();
        fnmSetDizPort(0);
    }

    std::unique_ptr<fvtest::FvamsProcess> ams;
    int db = 0;
};

// Partition 0 removes the tie-breaker (the kernel gets a null partition
// handle, not partition 0, which names none and would be refused); a
// database without one reads 0.
TEST_F(Served, TieBreakerIsClearedByZeroAndNoneReadsZero) {
    ASSERT_NO_FATAL_FAILURE(commitAndBegin());
    EXPECT_EQ(st.getTieBreaker(unsigned(db), ctx), 0);
    st.setTieBreaker(unsigned(db), 0, ctx);
    EXPECT_THAT(Errors::take(), IsEmpty());
    EXPECT_EQ(st.getTieBreaker(unsigned(db), ctx), 0);
    ASSERT_NO_FATAL_FAILURE(commitAndBegin());
    EXPECT_EQ(st.getTieBreaker(unsigned(db), ctx), 0);
    st.setTieBreaker(unsigned(db), 77, ctx);
    EXPECT_THAT(Errors::take(), Not(IsEmpty()));
    EXPECT_EQ(st.getTieBreaker(unsigned(db), ctx), 0);
}

// The second replication form gives the kernel no host and no path: the
// image's file lies on this host beside the partition's system database.
TEST_F(Served, Replicate2PutsTheImageBesideThePartitionsSystemDatabase) {
    const std::string sub = dir.file("ams/root/westdir");
    ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
    const std::string sys = sub + "/west.FDDB", bootFile = sub + "/west.boot";
    const int west = st.newAP(unsigned(fd), "west", "", "", sys.c_str(), "", bootFile.c_str(), "",
                              sub.c_str(), ctx);
    ASSERT_NE(west, 0) << text(Errors::take());
    ASSERT_NO_FATAL_FAILURE(commitAndBegin());
    st.replicate2(unsigned(db), unsigned(west), 3, ctx);
    const auto errors = Errors::take();
    ASSERT_THAT(errors, IsEmpty()) << text(errors);
    ASSERT_NO_FATAL_FAILURE(commitAndBegin());
    EXPECT_EQ(st.numImages(unsigned(db), ctx), 2);
    EXPECT_EQ(st.hasImageIn(unsigned(db), unsigned(west), ctx), 1);
    EXPECT_EQ(st.getImageWeight(unsigned(db), unsigned(west), ctx), 3);
    const char *path = st.getImagePathName(unsigned(db), unsigned(west), ctx);
    ASSERT_NE(path, nullptr) << text(Errors::take());
    EXPECT_THAT(std::string(path), HasSubstr(sub));
    const char *host = st.getImageHostName(unsigned(db), unsigned(west), ctx);
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(std::string(host), std::string(st.getDBHostName(unsigned(db), ctx)));
}

}  // namespace
