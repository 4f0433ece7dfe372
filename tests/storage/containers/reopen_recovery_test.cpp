// Recovery of a dead transaction that touched a replicated database, with
// real data servers holding the database's view: at the end of the scan
// the files the transaction touched have their controllers opened and
// their view retrieved, and, without lock servers to ask, the weights of
// the images whose partitions recreated their copy of the journal decide
// whether the transaction is an orphan that must not be undone.
//
// Each case runs in processes of its own: a writer begins the transaction
// and is killed with SIGKILL before it commits, and a fresh process
// recovers its journal.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "storage/io/fsm_image.h"
#include "transactions/fsm_log.h"
#include "transactions/fsm_recover.h"
#include "transactions/fsm_tran.h"
#include "view_arg.h"
#include "vp_fixture.h"

namespace {

class ReopenRecovery : public NegotiationOnServers {
protected:
    std::string journal(uint32_t lfd) const {
        return dir_.file("journal" + std::to_string(lfd));
    }

    // The writer: a transaction begun in partition 1 (which holds no
    // image) joins partitions 2 and 3, where the two images of database db
    // are (weight 1 each, on the first two data servers, their view
    // entered there), adds a container to the database and is killed.
    void killedWriter(uint16_t db) {
        const fvtest::ChildResult child = fvtest::runInChild([&] {
            ws->noLog = 0;
            uint32_t tid = 0;
            fsmControlDesc *primary = nullptr;
            if (fsmBeginTran(&tid, &primary, 1, "", "", journal(1).c_str(), 2, 0) != fsmOK)
                _exit(70);
            fsmFileDesc *fd = fsmAddFileDesc(db);
            for (uint32_t lfd : {2u, 3u}) {
                fsmControlDesc *c =
                    fsmRegisterServer(lfd, "", "", journal(lfd).c_str(), fsmCtrlModeUpdate);
                if (c == nullptr) _exit(71);
                const size_t i = lfd - 2;
                if (fsmAddFileReplDesc(fd, hosts_[i].c_str(), paths_[i].c_str(), c, 1) == nullptr)
                    _exit(72);
            }
            fvtest::View view(1, {fvtest::up(2), fvtest::up(3)});
            view.arg.id.dbId = db;
            if (!fvpCopyArg(&fd->view, &view.arg)) _exit(73);
            fd->viewInitialized = 1;
            for (fsmFileReplDesc *r = fd->replicas; r != nullptr; r = r->next)
                if (fsmVpCreateFile(fd, r->sysName, &fd->view, 1, r->controller, 0) != fsmOK)
                    _exit(74);
            fsmLogReplList list{};
            if (!fsmConvertFileDescToLogReplList(fd, &list)) _exit(75);
            fsmLogOcRec added{db, 5, 5, db, 0, 0, nullptr, &list};
            if (fsmLogOc(FSM_LOG_ADDOC, &added, 1) != fsmOK) _exit(76);
            kill(getpid(), SIGKILL);
            _exit(77);
        });
        ASSERT_TRUE(child.signaled && child.signal == SIGKILL)
            << fvtest::describeChildEnd(child) << "\n" << child.err;
    }

    // A fresh process rolls the transaction back up to the lists it hands
    // to the object manager and prints "<result> <committed>", with the
    // kinds of the lists' entries when it succeeded, then the messages
    // signalled.
    std::string recovered() {
        const fvtest::ChildResult child = fvtest::runInChild([&] {
            ws->noLog = 0;
            fsmLogInfo info{};
            if (fsmGetLogInfo("", journal(1).c_str(), &info) != fsmOK) _exit(80);
            fsmSetRecoveryMode();
            if (fsmPreRecovery(1, 1, "", journal(1).c_str(), info.tranId) != fsmOK) _exit(81);
            fsmControlDesc *c = nullptr;
            if (fsmDoRegisterServer(1, "", "", journal(1).c_str(), 1, 1, &c) != fsmOK) _exit(82);
            fsmRecoverLists lists{};
            const int rc = fsmPreAbort(info.tranId, fv2PCAbort, &lists);
            printf("%d %d", rc, int(lists.committed));
            for (const fsmOMRecList *e = lists.omList; rc == fsmOK && e != nullptr; e = e->next)
                printf(" %d", e->kind);
            printf("\n");
            for (uint32_t n : numbers()) printf("%u\n", n);
            fflush(stdout);
            _exit(0);
        });
        EXPECT_TRUE(child.exited && child.exitStatus == 0)
            << fvtest::describeChildEnd(child) << "\n" << child.err;
        return child.out;
    }
};

// Two images of weight 1: half the weight is 1. Both partitions lost their
// copy of the journal and made a new one: they went on without the
// transaction, which is an orphan and is not undone. One recreated copy
// and one original decide nothing (4587, the recovery fails). Two
// original copies: the transaction is undone (its container entry goes to
// the object manager).
TEST_F(ReopenRecovery, WeightsOfTheImagesWhoseJournalCopiesWereRecreatedDecide) {
    startServers(2);
    struct Case {
        const char *name;
        bool recreated2, recreated3;
        std::string expected;
    };
    const std::string undone = std::to_string(fsmOK) + " 0 " + std::to_string(FSM_LOG_ADDOC);
    const Case cases[] = {
        {"both copies recreated", true, true, std::to_string(fsmOK) + " 1\n"},
        {"one recreated, one original", true, false, std::to_string(fsmFailure) + " 0\n4587\n"},
        {"two originals", false, false, undone + "\n"},
    };
    uint16_t db = 20;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        db++;
        for (uint32_t lfd : {1u, 2u, 3u}) unlink(journal(lfd).c_str());
        ASSERT_NO_FATAL_FAILURE(killedWriter(db));
        // A partition that lost its copy makes a new one when recovery
        // reconnects it.
        if (k.recreated2) {
            ASSERT_EQ(unlink(journal(2).c_str()), 0);
        }
        if (k.recreated3) {
            ASSERT_EQ(unlink(journal(3).c_str()), 0);
        }
        EXPECT_EQ(recovered(), k.expected);
    }
}

}  // namespace
