// RPC settings, client creation and the shared services of the NFS clients.
#include <errno.h>
#include <string.h>

#include <gtest/gtest.h>

#include "fileaccess/fnm_file.h"
#include "fileaccess/fnm_rpc.h"
#include "fvtest.h"
#include "platform/fcm.h"
#include "platform/feh.h"

namespace {

// Exercises the RPC layer's timeouts, data sizes, client creation errors, 64-bit wire format,
// descriptor limits and list of down hosts. The fixture initialises error handling before file
// access for each test. Checks of settings taken from the environment, or of a fresh session, run
// in a child process, whose exit number tells which check failed first and whose changes do not
// reach later tests. Tests that change the timeout or the data sizes in this process put them back
// before they end.
class RpcTest : public ::testing::Test {
protected:
    void SetUp() override {
        fehProcessInit();
        fnmProcessInit();
    }
};

TEST_F(RpcTest, TimeoutGivesOneTryPerBegunMinute) {
    // Tries are the seconds divided by 60 and rounded up: 60 gives 1, 61 gives 2 and 121 gives 3.
    struct Case {
        int seconds;
        unsigned tries;
    } cases[] = {{1, 1}, {60, 1}, {61, 2}, {120, 2}, {121, 3}, {3600, 60}};
    for (const Case &c : cases) {
        fnmSetRpcTimeout(c.seconds);
        EXPECT_EQ(fnmGetRpcTimeout(), c.seconds);
        EXPECT_EQ(fnmGetRpcTries(), c.tries) << c.seconds << " seconds";
        EXPECT_EQ(fnmSessionDataGet()->rpcTimeoutMicroseconds, 0);
    }
    // 61 gives two tries, so a zero or negative value that changed the time or reset the tries to
    // one would show.
    fnmSetRpcTimeout(61);
    for (int ignored : {0, -1, -100}) {
        fnmSetRpcTimeout(ignored);
        EXPECT_EQ(fnmGetRpcTimeout(), 61);
        EXPECT_EQ(fnmGetRpcTries(), 2u);
    }
    // The timeout outlives this test, so the default is put back for those that follow.
    fnmSetRpcTimeout(fnmRpcDefaultTimeout);
}

TEST_F(RpcTest, SessionsStartWithTwentyFiveSecondsAndOneTry) {
    fvtest::ChildResult child = fvtest::runInChild([] {
        // A session made here shows the starting values, whatever earlier tests did to the session
        // they used.
        fcmSession *session = fcmSessionCreate(fcmComponentParamEnd);
        fcmSessionCurrentSet(session);
        if (fnmGetRpcTimeout() != 25 || fnmGetRpcTries() != 1) _exit(1);
        if (fnmUserSetRpcTimeout(90) != 1 || fnmGetRpcTimeout() != 90) _exit(2);
    });
    ASSERT_TRUE(child.exited) << child.err;
    EXPECT_EQ(child.exitStatus, 0) << child.err;
}

TEST_F(RpcTest, RpcTimeoutSettingWinsOverTheProgrammingInterface) {
    // The variable must be set before the child runs, since the session reads it when it is
    // created.
    fvtest::ScopedEnv env("FV_RPC_TIMEOUT", "40");
    fvtest::ChildResult child = fvtest::runInChild([] {
        // Every new session takes the setting at its start.
        fcmSession *session = fcmSessionCreate(fcmComponentParamEnd);
        fcmSessionCurrentSet(session);
        if (fnmGetRpcTimeout() != 40) _exit(1);
        if (!Rpc_Timeout_Set_By_Env_Var) _exit(2);
        // The user's setter answers 0 and leaves 40 in place, where without the setting it answers
        // 1 and takes the 90.
        if (fnmUserSetRpcTimeout(90) != 0 || fnmGetRpcTimeout() != 40) _exit(3);
        // The kernel's own callers may still change it for a while.
        fnmSetRpcTimeout(130);
        // 130 seconds are two full minutes and a begun third, hence 3 tries.
        if (fnmGetRpcTimeout() != 130 || fnmGetRpcTries() != 3) _exit(4);
    });
    ASSERT_TRUE(child.exited) << child.err;
    EXPECT_EQ(child.exitStatus, 0) << child.err;
}

TEST_F(RpcTest, RpcTimeoutSettingOfZeroKeepsTheDefaultButBlocksTheSetter) {
    fvtest::ScopedEnv env("FV_RPC_TIMEOUT", "0");
    fvtest::ChildResult child = fvtest::runInChild([] {
        // Presence of the variable raises the flag, even though its zero is not used as a timeout:
        // 25 stays, and the user's 90 is still refused.
        fnmInitRpcTimeout();
        if (fnmGetRpcTimeout() != 25 || !Rpc_Timeout_Set_By_Env_Var) _exit(1);
        if (fnmUserSetRpcTimeout(90) != 0 || fnmGetRpcTimeout() != 25) _exit(2);
    });
    ASSERT_TRUE(child.exited) << child.err;
    EXPECT_EQ(child.exitStatus, 0) << child.err;
}

TEST_F(RpcTest, MaxDataBoundsTheDirectoryReadCount) {
    // Data sizes are capped at 8192, and 0 asks for that maximum. Directory reads follow the data
    // size within their own bounds, 304 to 2720 for version 2 and 312 to 2800 for version 3. So
    // 2790 is cut to 2720 for version 2 but kept for version 3, and 1 is raised to 304 and 312.
    struct Case {
        unsigned n, data2, dir2, data3, dir3;
    } cases[] = {
        {100, 100, 304, 100, 312},      {304, 304, 304, 304, 312},
        {1000, 1000, 1000, 1000, 1000}, {2720, 2720, 2720, 2720, 2720},
        {2790, 2790, 2720, 2790, 2790}, {8192, 8192, 2720, 8192, 2800},
        {8193, 8192, 2720, 8192, 2800}, {20000, 8192, 2720, 8192, 2800},
        {0, 8192, 2720, 8192, 2800},    {1, 1, 304, 1, 312},
    };
    for (const Case &c : cases) {
        fnmNfs2SetMaxData(c.n);
        fnmNfs3SetMaxData(c.n);
        EXPECT_EQ(fnmNfs2MaxData(), c.data2) << c.n;
        EXPECT_EQ(fnmNfs2ReadDirMaxBytes(), c.dir2) << c.n;
        EXPECT_EQ(fnmNfs3MaxData(), c.data3) << c.n;
        EXPECT_EQ(fnmNfs3ReadDirMaxBytes(), c.dir3) << c.n;
    }
    // Zero brings both clients back to their largest sizes for later tests.
    fnmNfs2SetMaxData(0);
    fnmNfs3SetMaxData(0);
}

TEST_F(RpcTest, NfsMaxDataSettingAppliesToBothClientsAndBlocksTheSetter) {
    struct Case {
        const char *value;
        unsigned data, dir2, dir3;
    } cases[] = {{"100", 100, 304, 312}, {"20000", 8192, 2720, 2800}, {"5000", 5000, 2720, 2800}};
    for (const Case &c : cases) {
        fvtest::ScopedEnv env("FV_NFS_MAX_DATA", c.value);
        fvtest::ChildResult child = fvtest::runInChild([&c] {
            fnmInitNfsMaxData();
            if (!Nfs_Max_Data_Set_By_Env_Var) _exit(1);
            if (fnmNfs2MaxData() != c.data || fnmNfs2ReadDirMaxBytes() != c.dir2) _exit(2);
            if (fnmNfs3MaxData() != c.data || fnmNfs3ReadDirMaxBytes() != c.dir3) _exit(3);
            // The setter's result is not looked at, so unchanged sizes are the proof of refusal;
            // 1000 differs from the size in each case.
            fnmSetNfsMaxData(1000);
            if (fnmNfs2MaxData() != c.data || fnmNfs3MaxData() != c.data) _exit(4);
        });
        ASSERT_TRUE(child.exited) << c.value << child.err;
        EXPECT_EQ(child.exitStatus, 0) << c.value << child.err;
    }
}

TEST_F(RpcTest, SetterAppliesWhenTheEnvironmentDidNot) {
    fvtest::ChildResult child = fvtest::runInChild([] {
        // A value inherited from the caller's environment would block the setter, so it is
        // removed, in the child only.
        unsetenv("FV_NFS_MAX_DATA");
        fnmInitNfsMaxData();
        if (Nfs_Max_Data_Set_By_Env_Var) _exit(1);
        fnmSetNfsMaxData(1000);
        if (fnmNfs2MaxData() != 1000 || fnmNfs3MaxData() != 1000) _exit(2);
    });
    ASSERT_TRUE(child.exited) << child.err;
    EXPECT_EQ(child.exitStatus, 0) << child.err;
}

TEST_F(RpcTest, UnknownHostIsRecordedAsRpcStatus13) {
    // Clearing first keeps an older error from satisfying the checks below.
    fnmClearLastError();
    CLIENT *client = fnmRpcClientSetUp("no-such-host.invalid", fnmNfsProgram, fnmNfsVersion3);
    EXPECT_EQ(client, nullptr);
    fnmError error;
    fnmGetLastError(&error);
    EXPECT_EQ(error.type, fnmErrorTypeRpc);
    // RPC failures are recorded as 10000 plus the client status, so status 13 becomes 10013, in
    // errno as well.
    EXPECT_EQ(error.code, 10013);
    EXPECT_EQ(errno, 10013);
    EXPECT_STREQ(fnmGetLastErrorString(), fnmClntSperrno(RPC_UNKNOWNHOST));
}

TEST_F(RpcTest, ClientCreationRefusesUnknownAndUnusableProtocols) {
    EXPECT_EQ(fnmClntCreate("127.0.0.1", fnmNfsProgram, 3, "no-such-protocol"), nullptr);
    EXPECT_EQ(rpc_createerr.cf_stat, RPC_UNKNOWNPROTO);
    EXPECT_EQ(rpc_createerr.cf_error.re_errno, EPFNOSUPPORT);
    // This protocol name is known but cannot carry RPC, so the status differs from the unknown
    // name's while the errno is the same. rpc_createerr is overwritten by the next failure, so
    // each result is checked right after its call.
    EXPECT_EQ(fnmClntCreate("127.0.0.1", fnmNfsProgram, 3, "icmp"), nullptr);
    EXPECT_EQ(rpc_createerr.cf_stat, RPC_SYSTEMERROR);
    EXPECT_EQ(rpc_createerr.cf_error.re_errno, EPFNOSUPPORT);
    EXPECT_EQ(fnmClntCreate(nullptr, fnmNfsProgram, 3, "udp"), nullptr);
    EXPECT_EQ(rpc_createerr.cf_stat, RPC_UNKNOWNHOST);
}

TEST_F(RpcTest, SixtyFourBitValuesTravelHighWordFirst) {
    char bytes[8];
    XDR xdrs;
    xdrmem_create(&xdrs, bytes, sizeof bytes, XDR_ENCODE);
    // The two words differ, and the low one has its top bit set, so swapped words or a wrong byte
    // order would change the expected bytes.
    our64bitint value = {0x00000001u, 0x80000002u};
    ASSERT_TRUE(xdr_our64bitint(&xdrs, &value));
    const unsigned char expected[8] = {0, 0, 0, 1, 0x80, 0, 0, 2};
    EXPECT_EQ(memcmp(bytes, expected, 8), 0);
    xdr_destroy(&xdrs);

    // A value cut short leaves the record as it was.
    xdrmem_create(&xdrs, bytes, 4, XDR_DECODE);
    // Four bytes hold the high word only. The sevens show that neither half is stored unless both
    // can be read.
    our64bitint decoded = {7, 7};
    EXPECT_FALSE(xdr_our64bitint(&xdrs, &decoded));
    EXPECT_EQ(decoded.high, 7u);
    EXPECT_EQ(decoded.low, 7u);
    xdr_destroy(&xdrs);

    xdrmem_create(&xdrs, (char *)expected, 8, XDR_DECODE);
    ASSERT_TRUE(xdr_our64bitint(&xdrs, &decoded));
    EXPECT_EQ(decoded.high, 1u);
    EXPECT_EQ(decoded.low, 0x80000002u);
    xdr_destroy(&xdrs);

    // Freeing has nothing to release and needs no stream, so setting the operation on the
    // destroyed one is enough.
    xdrs.x_op = XDR_FREE;
    EXPECT_TRUE(xdr_our64bitint(&xdrs, &decoded));
}

TEST_F(RpcTest, DescriptorLimitsAreFixedAt32) {
    int soft = 0, hard = 0;
    EXPECT_EQ(fnmGetFdLimits(&soft, &hard), 0);
    EXPECT_EQ(soft, 32);
    EXPECT_EQ(hard, 32);
    EXPECT_EQ(fnmSetSoftFdLimit(32), 0);
    EXPECT_EQ(fnmSetSoftFdLimit(8), 0);
    errno = 0;
    // 32 itself is accepted and 33 is the first value refused; errno is cleared beforehand so that
    // EINVAL must come from this call.
    EXPECT_EQ(fnmSetSoftFdLimit(33), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(fnmUseMaxFds(), 0);
    EXPECT_EQ(fnmGetEUid(), geteuid());
    EXPECT_EQ(fnmGetEGid(), getegid());
}

TEST_F(RpcTest, DownHostListKeepsItsOwnCopies) {
    char name[] = "down-host";
    EXPECT_EQ(fnm_is_rpc_host_down(name), 0);
    fnmDownRPCHost(name);
    // Listing a host twice is allowed, and the single removal below must still clear it.
    fnmDownRPCHost(name);
    // Changing the caller's buffer must not alter the listed name. The changed spelling is then
    // not found, which also shows that case matters.
    name[0] = 'D';
    EXPECT_EQ(fnm_is_rpc_host_down("down-host"), 1);
    EXPECT_EQ(fnm_is_rpc_host_down(name), 0);
    fnmUpRPCHost("down-host");
    EXPECT_EQ(fnm_is_rpc_host_down("down-host"), 0);
    // Removing a name that is not listed must simply return.
    fnmUpRPCHost("never-listed");
}

}  // namespace
