// A database with images in three partitions, each partition with a lock
// server and a data server of its own (which can lose its power: its
// writes not yet synced are dropped): after a data server dies in the
// middle of a commit, or two of them and the commit is refused, the images
// the views call in step hold every acknowledged commit and no partial
// one, read through the quorum and each read alone; and reads go on
// whenever a quorum holds.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "instep_ls_fixture.h"
#include "storage/io/fsm_io.h"

namespace {

using namespace images3;

// In a writer: its first write of page 0 of kDb's file goes to the first
// image of the file's list alone, awaited, and the process ends right
// after it (status 98), as one killed between its images' writes of that
// page. Every other write goes through as usual.
fsmIOStandIns gFirstImageThenDie;

int firstImageThenDie(fsmFileDesc *fd, uint32_t firstPage, uint32_t numPages, const void *buffer) {
    fsmSetIOStandIns(nullptr);
    if (fd->dbId != kDb || firstPage != 0) {
        const int written = fsmIOPutPages(fd, firstPage, numPages, buffer);
        fsmSetIOStandIns(&gFirstImageThenDie);
        return written;
    }
    fsmSetIOWriteWindow(1);
    fd->replicas->next = nullptr;
    _exit(fsmIOPutPages(fd, firstPage, numPages, buffer) > 0 ? 98 : 96);
}

class InStep : public InStepBase {
protected:
    // After a refused commit, once its servers are back: a recovering read
    // finds the state before, the three images hold the same page 0 and
    // each, read alone, the state before.
    void expectTheStateBeforeOnEveryImage() {
        std::string err;
        EXPECT_EQ(readWithRecovery(bootFile, model(), all(kBefore), &err), 0) << err;
        EXPECT_EQ(pageZeroDifference(a, b), "");
        EXPECT_EQ(pageZeroDifference(a, c), "");
        for (Partition &p : parts)
            EXPECT_EQ(readAlone(p, model(), all(kBefore), &err), 0) << p.name << "\n" << err;
    }
};

// b's data server loses its power in the middle of a commit, which is
// acknowledged on a's and c's images. Once b's server is back and a view
// of the three images is negotiated, b's image read alone holds the
// commit: b's writes that were never synced are not taken as in step.
TEST_F(InStep, AnImageThatLostUnsyncedWritesIsBroughtInStep) {
    std::string err;
    ASSERT_EQ(commitWhilePowerLost(kAfter, {&b}, &err), 0) << err;
    ASSERT_TRUE(b.ams->start()) << b.ams->error();
    ASSERT_EQ(negotiateInFreshProcess(&err), 0) << err;
    EXPECT_EQ(readWithRecovery(bootFile, model(), all(kAfter), &err), 0) << err;
    EXPECT_EQ(readAlone(b, model(), all(kAfter), &err), 0) << err;
}

// a's and b's data servers lose their power at the commit's first sync:
// no quorum, the commit is refused and its abort cannot reach the images,
// while c's image took the commit's writes (page 0 grown among them) and
// the views still call it in step. Once the servers are back, a recovering
// process rolls the transaction back on every image: each image read
// alone holds the state before, and page 0 is the same on all three.
TEST_F(InStep, ACommitTwoServersRefusedLeavesTheImagesEqual) {
    std::string err;
    ASSERT_EQ(commitWhilePowerLost(kAfter, {&a, &b}, &err), 99) << err;
    EXPECT_THAT(err, ::testing::HasSubstr("4646")) << err;
    for (Partition *p : {&a, &b}) ASSERT_TRUE(p->ams->start()) << p->ams->error();
    expectTheStateBeforeOnEveryImage();
}

// b's and c's data servers are killed as the commit starts: a's image alone
// takes its first writes (page 0 written in place among them), the commit
// is refused (no quorum), and the writer's own abort can reach a's image
// alone, so it leaves the rollback to a recovery. Once the servers are back
// and a process has recovered, the images hold the same page 0 and, each
// read alone, the state before.
TEST_F(InStep, ACommitRefusedFromItsStartLeavesTheImagesEqual) {
    Child writer;
    const std::string log = dir.file("writer.err");
    ASSERT_NO_FATAL_FAILURE(startWriter(kAfter, 40, &writer, log));
    writer.send('G');
    for (Partition *p : {&b, &c}) p->ams->kill();
    EXPECT_EQ(writer.exitStatus(), 99) << fileText(log);
    for (Partition *p : {&b, &c}) ASSERT_TRUE(p->ams->start()) << p->ams->error();
    expectTheStateBeforeOnEveryImage();
}

// A writer dies at its commit's timestamp step after page 0 of the
// database's file reached one image and before it reached the others: no
// record was ever needed for that write, yet the journal it leaves names
// the file, so the recovery writes page 0 to every image. The images then
// hold the same page 0 and, each read alone, the state before.
TEST_F(InStep, AWriterKilledBetweenItsImagesPageZeroWritesLeavesThemEqual) {
    const std::array<fsmOID, 3> o = objects;
    Child writer;
    ASSERT_NO_FATAL_FAILURE(startPaused(
        fomDBModeUpdate,
        [this, o] {
            if (fomOpenDB(kDb, fomDBModeUpdate) != fomSuccess) return 10;
            for (size_t i = 0; i < o.size(); i++)
                if (!writeValue(o[i], kAfter)) return 11 + int(i);
            gFirstImageThenDie.putPages = firstImageThenDie;
            fsmSetIOStandIns(&gFirstImageThenDie);
            return 0;
        },
        &writer));
    writer.send('G');
    ASSERT_EQ(writer.exitStatus(), 98) << "the writer did not die at page 0's first write";
    EXPECT_TRUE(pageZeroDifference(a, b) != "" || pageZeroDifference(a, c) != "")
        << "page 0 reached no image or every one before the writer died";
    expectTheStateBeforeOnEveryImage();
}

// A writer's transaction creates objects until kDb's file grows, and dies
// after the growth's page 0 reached one image and before it reached the
// others, long before its commit: the allocation's own bracket writes no
// record, yet the journal it leaves names the file, so the recovery writes
// page 0 to every image. The images then hold the same page 0 and, each
// read alone, the state before.
TEST_F(InStep, AWriterKilledBetweenItsImagesPageZeroWritesOfAGrowthLeavesThemEqual) {
    const std::array<fsmOID, 3> o = objects;
    Child writer;
    ASSERT_NO_FATAL_FAILURE(startPaused(
        fomDBModeUpdate,
        [this, o] {
            if (fomOpenDB(kDb, fomDBModeUpdate) != fomSuccess) return 10;
            for (size_t i = 0; i < o.size(); i++)
                if (!writeValue(o[i], kAfter)) return 11 + int(i);
            return 0;
        },
        &writer,
        [this] {
            gFirstImageThenDie.putPages = firstImageThenDie;
            fsmSetIOStandIns(&gFirstImageThenDie);
            // Far more than the file has free: it grows, and the writer
            // dies at that page 0 before this ends.
            for (int i = 0; i < 5000; i++)
                if (createValued(kDb).db == 0) return 20;
            return 21;
        }));
    writer.send('G');
    ASSERT_EQ(writer.exitStatus(), 98) << "the writer did not die at page 0's first write";
    EXPECT_TRUE(pageZeroDifference(a, b) != "" || pageZeroDifference(a, c) != "")
        << "page 0 reached no image or every one before the writer died";
    expectTheStateBeforeOnEveryImage();
}

// A data server killed in the middle of a commit and started again: a read
// that recovers first finds the commit, read after read, before any update
// negotiates a view with the image back. Then, with one partition's
// servers down, reads booted from the federation and from each partition
// left go on: a read records no partition in a journal it does not have.
TEST_F(InStep, ReadsGoOnWhileAQuorumHolds) {
    std::string err;
    Child writer;
    ASSERT_NO_FATAL_FAILURE(startWriter(kAfter, 0, &writer));
    b.ams->kill();
    writer.send('G');
    ASSERT_EQ(writer.exitStatus(), 0);
    ASSERT_TRUE(b.ams->start()) << b.ams->error();
    for (int i = 0; i < 2; i++)
        EXPECT_EQ(readWithRecovery(bootFile, model(), all(kAfter), &err), 0) << err;

    killServers(b);
    for (const std::string &boot : {bootFile, dir.file("a.boot"), dir.file("c.boot")})
        EXPECT_EQ(readWithRecovery(boot, model(), all(kAfter), &err), 0) << boot << "\n" << err;
}

}  // namespace
