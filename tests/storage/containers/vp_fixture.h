// Fixtures for the replica-view tests: a storage session with data servers
// only (lock servers bypassed), databases whose images sit in partitions 1..n
// with a view of sequence 1, real data servers started in a temporary
// directory, and a scripted server that answers every invitation alike.
#pragma once

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "diz_peer.h"
#include "fvams_fixture.h"
#include "fvtest.h"
#include "storage_fixture.h"
#include "storage/base/fsm_msg.h"
#include "storage/base/fsm_session.h"
#include "storage/containers/fsm_filedesc.h"
#include "storage/containers/fsm_vp.h"
#include "storage/io/fsm_ctrl.h"
#include "storage/io/fsm_io.h"

inline uint8_t twoMachineYes() { return 1; }

enum : uint16_t { kDb = 9 };

class Negotiation : public StorageSession {
protected:
    void SetUp() override {
        StorageSession::SetUp();
        ASSERT_EQ(fsmInit(0, 10, 0, 8192, 3, "fd"), fsmOK);
        ws->noLock = 1;  // data servers only; lock servers are bypassed
        ws->fdId = 7;
        fsmSetCtrlModes(nullptr);
        fnmProcessInit();
        savedHandler_ = fehSessionDataGetFunction()->twoMachineHandler;
    }
    void TearDown() override {
        fehSessionDataGetFunction()->twoMachineHandler = savedHandler_;
        fsmFreeFileDescs();
        fsmCleanControllers(1);
        fnmCloseAllFDs();
        StorageSession::TearDown();
    }

    fsmControlDesc *controller(uint32_t lfdId) {
        fsmControlDesc *c = fsmGetControllerById(lfdId);
        if (c != nullptr) return c;
        const std::string lockHost = "lockhost" + std::to_string(lfdId);
        EXPECT_EQ(fsmDoRegisterServer(lfdId, lockHost.c_str(), "jhost", "/journal", lfdId == 1, 1,
                                      &c),
                  fsmOK);
        return c;
    }

    // A database whose image in partition i + 1 is on hosts[i] with
    // weights[i], and whose view (sequence 1) has every partition Up and
    // synced; the view is entered at every host given in `enter`.
    fsmFileDesc *database(const std::vector<std::string> &hosts, std::vector<int> weights = {}) {
        fsmFileDesc *fd = fsmAddFileDesc(kDb);
        view_ = std::make_unique<fvtest::View>(1, std::vector<fvpAPDesc>{});
        for (size_t i = 0; i < hosts.size(); i++) {
            const uint32_t lfd = uint32_t(i + 1);
            const std::string path = i < paths_.size() ? paths_[i] : "/db/" + std::to_string(lfd);
            const int weight = weights.empty() ? 1 : weights[i];
            EXPECT_NE(fsmAddFileReplDesc(fd, hosts[i].c_str(), path.c_str(), controller(lfd), weight),
                      nullptr);
            view_->aps.push_back(fvtest::up(lfd));
        }
        view_->arg.numAPs = uint32_t(view_->aps.size());
        view_->arg.aps = view_->aps.data();
        EXPECT_TRUE(fvpCopyArg(&fd->view, &view_->arg));
        fd->viewInitialized = 1;
        fd->isOpen = 1;
        return fd;
    }

    // Opens every image of fd for update with the file's view; the image of
    // partition 1 becomes the closest.
    static void openForUpdate(fsmFileDesc *fd) {
        fd->openMode = fd->accessMode = fsmOpenUpdate;
        for (fsmFileReplDesc *r = fd->replicas; r != nullptr; r = r->next)
            EXPECT_EQ(fsmOpenFileReplDesc(fd, r, fsmOpenUpdate), fsmOK);
        fd->closest = fsmGetFileReplDescByLFD(fd, 1);
    }

    // The committed view of partition at a data server: status and view.
    uint32_t serverView(const std::string &host, uint32_t partition, fvpViewArg *view = nullptr) {
        fvpGetViewRetval got;
        got.status = 99;
        fvpInitArg(&got.view);
        EXPECT_EQ(fnmDizVpGetView(host.c_str(), 7, kDb, partition, &got), 0);
        if (view != nullptr) fvpCopyArg(view, &got.view);
        fvpDtorArg(&got.view);
        return got.status;
    }

    static const fvpAPDesc *entry(const fvpViewArg &view, uint32_t lfd) {
        for (uint32_t i = 0; i < view.numAPs; i++)
            if (view.aps[i].lfdId == lfd) return &view.aps[i];
        return nullptr;
    }

    std::unique_ptr<fvtest::View> view_;
    std::vector<std::string> paths_;  // image paths; "/db/<partition>" past its end
    fvTwoMachineHandler savedHandler_ = nullptr;
};

class NegotiationOnServers : public Negotiation {
protected:
    void startServers(int n) {
        for (int i = 0; i < n; i++) {
            servers_.push_back(fvtest::makeServer(dir_, "s" + std::to_string(i)));
            ASSERT_TRUE(servers_.back()->start()) << servers_.back()->error();
            hosts_.push_back(servers_.back()->host());
            paths_.push_back(dir_.file("s" + std::to_string(i) + "/root/f.db"));
            std::ofstream(paths_.back(), std::ios::binary) << std::string(8192, '\0');
        }
    }
    // Enters the file's view at every server through the negotiation's own
    // entry creation.
    void enterView(fsmFileDesc *fd) {
        fsmFileReplDesc *image = fd->replicas;
        for (; image != nullptr; image = image->next)
            ASSERT_EQ(fsmVpCreateFile(fd, image->sysName, &fd->view, 1, image->controller, 0),
                      fsmOK);
    }
    fvtest::TempDir dir_;
    std::vector<std::unique_ptr<fvtest::FvamsProcess>> servers_;
    std::vector<std::string> hosts_;
};

// A data server whose view table answers every invitation with code, the
// view it holds being `held`; commits and aborts answer 0.
inline fvtest::DizAnswer inviteAnswer(uint32_t code, const fvtest::View *held) {
    return [code, held](fvtest::DizExchange &x) {
        auto *reply = static_cast<fnmAllPossibleRequests *>(x.reply);
        if (x.type == fnmDizMsgVpNewInvite) {
            reply->vpViewReply.status = code;
            if (held != nullptr) fvpCopyArg(&reply->vpViewReply.view, &held->arg);
            return fvtest::DizAction::Reply;
        }
        return fvtest::defaultDizAnswer(x);
    };
}
