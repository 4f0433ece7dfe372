/*
 * The message frame shared by the data server and the lock server.
 *
 * Every message on a TCP connection is a 32-byte header followed by a body
 * whose layout depends on the type alone. Header words are big-endian on
 * the wire; the receiver converts the type and the body length to host
 * order in place and looks at nothing else in the header (magic, version
 * and reserved bytes are not checked).
 *
 * This header names every field and constant of the frame once; the
 * packer, the transport and the servers include it. No offset of the frame
 * is written as a bare number anywhere else.
 */
#ifndef FNM_FRAME_H
#define FNM_FRAME_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    fnmFrameHeaderSize = 32,      /* bytes of the header before every body */
    fnmFrameMagic = 0x17,         /* byte 0 */
    fnmFrameVersion = 3,          /* byte 1: protocol version */
    fnmFrameOffsetMagic = 0,      /* u8 */
    fnmFrameOffsetVersion = 1,    /* u8 */
    fnmFrameOffsetReserved1 = 2,  /* u16, 0 */
    fnmFrameOffsetType = 4,       /* u32 big-endian: fnmDizMsgType */
    fnmFrameOffsetBodyLength = 8, /* u32 big-endian: body bytes after the header */
    fnmFrameOffsetReserved2 = 12, /* 20 bytes, 0 */
    fnmFrameReserved2Size = 20,

    /* Byte area of the send buffer (header and body) and body area of the
     * receive buffer. */
    fnmPackageAreaSize = 0x10800,
    /* Largest counted buffer (fnmDizBuffer) an unpacker accepts. */
    fnmDizBufferMax = 0x10400,
    /* Largest data block a client sends in one read or write. */
    fnmDizDataMax = 65536,

    /* Lowest and highest protocol version this build speaks. */
    fnmDizVersionLow = 3,
    fnmDizVersionHigh = 3,
    /* Machine type sent in every identity (fsmLocalMachType). */
    fnmDizLocalArch = 23
};

/* The received header, type and body length already in host order. */
typedef struct fnmDizMsgHeader {
    uint8_t magic;
    uint8_t version;
    uint8_t reserved1[2];
    uint32_t type;
    uint32_t bodyLength;
    uint8_t reserved2[fnmFrameReserved2Size];
} fnmDizMsgHeader;

#ifdef __cplusplus
static_assert(sizeof(fnmDizMsgHeader) == fnmFrameHeaderSize, "frame header is 32 bytes");
static_assert(offsetof(fnmDizMsgHeader, type) == fnmFrameOffsetType, "type at 4");
static_assert(offsetof(fnmDizMsgHeader, bodyLength) == fnmFrameOffsetBodyLength,
              "body length at 8");
static_assert(offsetof(fnmDizMsgHeader, reserved2) == fnmFrameOffsetReserved2, "reserved at 12");
#endif

/* Every message type. A request N and its reply N+1 are consecutive except
 * for the one-way messages. */
typedef enum fnmDizMsgType {
    /* connection and stop */
    fnmDizMsgConnect = 0,
    fnmDizMsgConnectResult = 1,
    fnmDizMsgKill = 2,
    fnmDizMsgKillResult = 3,
    /* files without a view id */
    fnmDizMsgOpenNoView = 4,
    fnmDizMsgOpenNoViewResult = 5,
    fnmDizMsgCloseNoView = 6,
    fnmDizMsgCloseNoViewResult = 7,
    fnmDizMsgReadNoView = 8,
    fnmDizMsgReadNoViewResult = 9,
    fnmDizMsgWriteNoView = 10,
    fnmDizMsgSyncNoView = 11,
    fnmDizMsgSyncNoViewResult = 12,
    fnmDizMsgGetSizeNoView = 13,
    fnmDizMsgGetSizeNoViewResult = 14,
    fnmDizMsgGetModeNoView = 15,
    fnmDizMsgGetModeNoViewResult = 16,
    fnmDizMsgTruncateNoView = 17,
    fnmDizMsgTruncateNoViewResult = 18,
    fnmDizMsgRemoveNoView = 19,
    fnmDizMsgRemoveNoViewResult = 20,
    /* names and directories */
    fnmDizMsgRename = 21,
    fnmDizMsgRenameResult = 22,
    fnmDizMsgExists = 23,
    fnmDizMsgExistsResult = 24,
    fnmDizMsgListDir = 25,
    fnmDizMsgListDirResult = 26,
    /* files with a view id */
    fnmDizMsgOpen = 27,
    fnmDizMsgOpenResult = 28,
    fnmDizMsgClose = 29,
    fnmDizMsgCloseResult = 30,
    fnmDizMsgRead = 31,
    fnmDizMsgReadResult = 32,
    fnmDizMsgWrite = 33,
    fnmDizMsgWriteResult = 34,
    fnmDizMsgSync = 35,
    fnmDizMsgSyncResult = 36,
    fnmDizMsgGetSize = 37,
    fnmDizMsgGetSizeResult = 38,
    fnmDizMsgGetMode = 39,
    fnmDizMsgGetModeResult = 40,
    fnmDizMsgTruncate = 41,
    fnmDizMsgTruncateResult = 42,
    fnmDizMsgRemove = 43,
    fnmDizMsgRemoveResult = 44,
    /* resynchronisation */
    fnmDizMsgStartResync = 45,
    fnmDizMsgStartResyncResult = 46,
    fnmDizMsgResyncOpen = 47,
    fnmDizMsgResyncOpenResult = 48,
    fnmDizMsgResyncWrite = 49,
    fnmDizMsgResyncWriteResult = 50,
    fnmDizMsgResyncClose = 51,
    fnmDizMsgResyncCloseResult = 52,
    /* view protocol at the data server */
    fnmDizMsgVpCreateFile = 53,
    fnmDizMsgVpCreateFileResult = 54,
    fnmDizMsgVpDeleteFile = 55,
    fnmDizMsgVpDeleteFileResult = 56,
    fnmDizMsgVpGetView = 57,
    fnmDizMsgVpGetViewResult = 58,
    fnmDizMsgVpNewInvite = 59,
    fnmDizMsgVpNewInviteResult = 60,
    fnmDizMsgVpAbortInvite = 61,
    fnmDizMsgVpAbortInviteResult = 62,
    fnmDizMsgVpCommitInvite = 63,
    fnmDizMsgVpCommitInviteResult = 64,
    fnmDizMsgVpUpdateSync = 65,
    fnmDizMsgVpUpdateSyncResult = 66,
    /* lock server */
    fnmDizMsgLsInitConn = 67,
    fnmDizMsgLsInitConnResult = 68,
    /* A server's challenge to a client of another host, sent in place of
     * the reply to its hello (0 or 67), and the client's answer; the
     * server then sends the hello's reply. */
    fnmDizMsgAuthChallenge = 69,
    fnmDizMsgAuthAnswer = 70,
    fnmDizMsgLsGetRsvOwners = 71,
    fnmDizMsgLsGetRsvOwnersResult = 72,
    fnmDizMsgLsGetRsrcOwners2 = 73,
    fnmDizMsgLsGetRsrcOwners2Result = 74,
    fnmDizMsgLsGetTransInfo2 = 75,
    fnmDizMsgLsGetTransInfo2Result = 76,
    fnmDizMsgLsUnlockOC = 77,
    fnmDizMsgLsUnlockOCResult = 78,
    fnmDizMsgLsLock1 = 79,
    fnmDizMsgLsLock1Result = 80,
    fnmDizMsgLsLock2 = 81,
    fnmDizMsgLsLock2Result = 82,
    fnmDizMsgLsUnlock2 = 83,
    fnmDizMsgLsUnlock2Result = 84,
    fnmDizMsgLsReserve2 = 85,
    fnmDizMsgLsReserve2Result = 86,
    fnmDizMsgLsRelease2 = 87,
    fnmDizMsgLsRelease2Result = 88,
    fnmDizMsgLsServerId = 89,
    fnmDizMsgLsServerIdResult = 90,
    fnmDizMsgLsGetOCStat = 91,
    fnmDizMsgLsGetOCStatResult = 92,
    fnmDizMsgLsBeginTrans = 93,
    fnmDizMsgLsBeginTransResult = 94,
    fnmDizMsgLsEndTrans = 95,
    fnmDizMsgLsEndTransResult = 96,
    fnmDizMsgLsGetTransId = 97,
    fnmDizMsgLsGetTransIdResult = 98,
    fnmDizMsgLsRegisterFd = 99,
    fnmDizMsgLsRegisterFdResult = 100,
    fnmDizMsgLsGetReadOnlyTransInfo = 101,
    fnmDizMsgLsGetReadOnlyTransInfoResult = 102,
    fnmDizMsgLsNoRecoverFd = 103,
    fnmDizMsgLsNoRecoverFdResult = 104,
    fnmDizMsgLsGetLockStat2 = 105,
    fnmDizMsgLsGetLockStat2Result = 106,
    fnmDizMsgLsGetWaiters2 = 107,
    fnmDizMsgLsGetWaiters2Result = 108,
    fnmDizMsgLsDowngrade = 109,
    fnmDizMsgLsDowngradeResult = 110,
    fnmDizMsgLsGetLSTime = 111,
    fnmDizMsgLsGetLSTimeResult = 112,
    fnmDizMsgLsSetLSTime = 113,
    fnmDizMsgLsSetLSTimeResult = 114,
    fnmDizMsgLsSysTime = 115,
    fnmDizMsgLsSysTimeResult = 116,
    fnmDizMsgLsReleaseByUserId = 117,
    fnmDizMsgLsReleaseByUserIdResult = 118,
    fnmDizMsgLsKillLS = 119,
    fnmDizMsgLsKillLSResult = 120,
    fnmDizMsgUnused121 = 121,
    fnmDizMsgUnused122 = 122,
    fnmDizMsgLsProbeTrans = 123,
    fnmDizMsgLsProbeTransResult = 124,
    fnmDizMsgUnused125 = 125,
    fnmDizMsgUnused126 = 126,
    fnmDizMsgUnused127 = 127,
    fnmDizMsgUnused128 = 128,
    fnmDizMsgLsStartResync = 129,
    fnmDizMsgLsStartResyncResult = 130,
    fnmDizMsgLsResyncDB = 131,
    fnmDizMsgLsResyncDBResult = 132,
    fnmDizMsgLsVpGetView = 133,
    fnmDizMsgLsVpGetViewResult = 134,
    fnmDizMsgLsVpCheckViewId = 135,
    fnmDizMsgLsVpCheckViewIdResult = 136,
    fnmDizMsgLsVpCreateFile = 137,
    fnmDizMsgLsVpCreateFileResult = 138,
    fnmDizMsgLsVpDeleteFile = 139,
    fnmDizMsgLsVpDeleteFileResult = 140,
    fnmDizMsgLsVpNewInvite = 141,
    fnmDizMsgLsVpNewInviteResult = 142,
    fnmDizMsgLsVpAbortInvite = 143,
    fnmDizMsgLsVpAbortInviteResult = 144,
    fnmDizMsgLsVpCommitInvite = 145,
    fnmDizMsgLsVpCommitInviteResult = 146,
    fnmDizMsgLsVpUpdateSync = 147,
    fnmDizMsgLsVpUpdateSyncResult = 148,
    fnmDizMsgLsProbe = 149,
    fnmDizMsgLsProbeResult = 150,
    fnmDizMsgLsGetVersionList = 151,
    fnmDizMsgLsGetVersionListResult = 152,
    /* other */
    fnmDizMsgHeartBeat = 153,
    fnmDizMsgPurgeProcess = 154,
    fnmDizMsgPurgeProcessResult = 155,
    /* events monitor */
    fnmDizMsgLsEventsMonitor = 156,
    fnmDizMsgLsEventsMonitorResult = 157
} fnmDizMsgType;

enum {
    /* Number of message types; a type at or above it is unknown. */
    fnmDizMsgTypeCount = 158
};

#ifdef __cplusplus
}
#endif

#endif
