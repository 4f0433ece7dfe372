// A data server program started for one test: its own root, state
// directory and log under the test's temporary directory, and the
// file-access front end of this process sending local hosts to it.
#ifndef FV_TESTS_DATASERVER_FVAMS_FIXTURE_H
#define FV_TESTS_DATASERVER_FVAMS_FIXTURE_H

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "fileaccess/fnm_file.h"
#include "fileaccess/fnm_rpc.h"
#include "fvams_process.h"
#include "fvtest.h"
#include "messaging/fnm_diz.h"
#include "messaging/fnm_msg.h"
#include "messaging/fnm_transport.h"
#include "storage/format/fvp_viewtable.h"
#include "view_arg.h"

namespace fvtest {

// One server with root "<name>/root", state "<name>/state", log "<name>.log".
inline std::unique_ptr<FvamsProcess> makeServer(const TempDir &dir, const std::string &name) {
    const std::string base = dir.file(name);
    mkdir(base.c_str(), 0755);
    mkdir((base + "/root").c_str(), 0755);
    mkdir((base + "/state").c_str(), 0755);
    return std::make_unique<FvamsProcess>(std::vector<std::string>{base + "/root"},
                                          base + "/state", base + ".log");
}

inline std::string readWhole(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Commits view on host for partition through an invitation.
inline void commitView(const std::string &host, View &view, uint32_t partition) {
    fvpNewInviteRetval invite;
    fvpInitArg(&invite.view);
    ASSERT_EQ(fnmDizVpNewInvite(host.c_str(), &view.arg.id, partition, &invite), 0);
    fvpDtorArg(&invite.view);
    uint32_t answer = 99;
    ASSERT_EQ(fnmDizVpCommitInvite(host.c_str(), &view.arg, partition, 1, &answer), 0);
    ASSERT_EQ(answer, 0u);
}

// A connection of our own that claims to be process pid of host.
inline int connectAs(const std::string &server, const char *host, unsigned pid) {
    const int socket = fnmConnectToDiz(server.c_str(), nullptr);
    if (socket < 0) return -1;
    fnmDizConnectRequest request;
    memset(&request, 0, sizeof request);
    request.lowVersion = 3;
    request.highVersion = 3;
    request.rpcTimeout = 10;
    request.client.host = const_cast<char *>(host);
    request.client.user = const_cast<char *>("test");
    request.client.pid = pid;
    request.client.arch = 23;
    fnmDizConnectResult result;
    memset(&result, 0, sizeof result);
    fnmDizSocket peer(socket);
    if (fnmServerCall(peer, fnmDizMsgConnect, &request, fnmDizMsgConnectResult, &result) != 0)
        return -1;
    fnmFreeMsg(fnmDizMsgConnectResult, &result);
    return socket;
}

// Opens path on a connection of connectAs: the handle, or -1 (the
// server's error code in *code when given).
inline int32_t openOn(int socket, const std::string &path, uint32_t flags = O_RDWR | O_CREAT,
                      uint32_t mode = 0644, int *code = nullptr) {
    fnmDizOpenRequest request;
    memset(&request, 0, sizeof request);
    request.path = const_cast<char *>(path.c_str());
    request.flags = flags;
    request.mode = mode;
    fnmDizOpenResult result;
    memset(&result, 0, sizeof result);
    fnmDizSocket peer(socket);
    if (fnmServerCall(peer, fnmDizMsgOpen, &request, fnmDizMsgOpenResult, &result) != 0) return -1;
    if (code != nullptr) *code = result.error.code;
    fnmFreeMsg(fnmDizMsgOpenResult, &result);
    return result.handle;
}

class FvamsTest : public ::testing::Test {
protected:
    void SetUp() override {
        fnmProcessInit();
        savedTimeout_ = fnmGetRpcTimeout();
        server_ = makeServer(dir_, "a");
        ASSERT_TRUE(server_->start()) << server_->error();
        root_ = dir_.file("a/root");
        fvSetDIZUsage(fnmDizLocalAndRemote);
        fnmSetDizPort(uint16_t(server_->port()));
    }
    void TearDown() override {
        fnmCloseAllFDs();
        fvSetDIZUsage(fnmDizPreferred);
        fnmSetDizPort(0);
        fnmSetRpcTimeout(savedTimeout_);
    }

    TempDir dir_;
    std::unique_ptr<FvamsProcess> server_;
    std::string root_;
    int savedTimeout_ = 0;
};

}  // namespace fvtest

#endif
