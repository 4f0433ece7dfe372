/*
 * The message catalogue and its three dispatchers.
 *
 * Each type's body is described once, as a list of fields (kind and place
 * in the record); packing, unpacking and freeing all walk the same list, so
 * the three can never disagree about a layout. The few irregular layouts of
 * the protocol are field kinds of their own: the close reply's unread result
 * word, the stop request's optional credential, the get-size request's
 * second view, the owner list's swapped words (a plain reordering of the
 * entry's fields) and counts that travel apart from their arrays.
 */
#include "messaging/fnm_msg.h"

#include <errno.h>
#include <string.h>

#include "messaging/fnm_transport.h"
#include "platform/feh.h"
#include "platform/fos.h"

namespace {

/* ---- Field kinds of the catalogue -------------------------------------------- */

enum Kind : uint8_t {
    kU32,         /* u32 at off */
    kU16,         /* u16 at off */
    kWords,       /* n consecutive u32 at off */
    kStr,         /* char* at off */
    kInline,      /* char[n] at off */
    kBuf,         /* fnmDizBuffer at off */
    kErr,         /* fnmError at off */
    kDizId,       /* fnmDizId at off */
    kViewId,      /* fvpViewId at off */
    kOptView,     /* partition id at off, fvpViewId at off2 */
    kOptViewDup,  /* the same view again: packed from the record, read and dropped */
    kViewArg,     /* fvpViewArg at off */
    kStrList,     /* fnmDizStringList at off */
    kOpenFlags,   /* u32 at off, file-access flags in memory */
    kWordUnread,  /* u32 at off that the receiver does not read */
    kOptCred,     /* fnmDizBuffer at off, sent when set; read only when bytes remain, dropped */
    kVersionList, /* flmVersionList at off */
    kArray,       /* u32 count at off, then elements; heap array pointer at off2 */
    kArrayAfter,  /* elements only: the count at off came earlier in the body */
    kInlineArray  /* u32 count at off, elements in the record at off2, at most n */
};

enum Elem : uint8_t { eNone, eWord, ePair, eReqEntry, eOwner, eLockStat, eBeginTrans };

struct Field {
    Kind kind;
    uint32_t off;
    uint32_t off2;
    Elem elem;
    uint32_t n;
};

struct Layout {
    const Field *fields;
    size_t count;
};

/* ---- Elements of counted arrays ----------------------------------------------- */

int putWord(CPackageBuffer *b, const void *e) { return fnmPutU32(b, *(const uint32_t *)e); }
int getWord(CPackageBufferIn *b, void *e) { return fnmGetU32(b, (uint32_t *)e); }

int putPair(CPackageBuffer *b, const void *e) {
    const flmResyncPair *p = (const flmResyncPair *)e;
    fnmPutU32(b, p->first);
    return fnmPutU32(b, p->second);
}
int getPair(CPackageBufferIn *b, void *e) {
    flmResyncPair *p = (flmResyncPair *)e;
    if (fnmGetU32(b, &p->first) != 0) return -1;
    return fnmGetU32(b, &p->second);
}

int putReqEntry(CPackageBuffer *b, const void *e) {
    const flmReqEntry *r = (const flmReqEntry *)e;
    fnmPutResrc(b, &r->resource);
    fnmPutU32(b, r->mode);
    return fnmPutU32(b, r->flags);
}
int getReqEntry(CPackageBufferIn *b, void *e) {
    flmReqEntry *r = (flmReqEntry *)e;
    if (fnmGetResrc(b, &r->resource) != 0 || fnmGetU32(b, &r->mode) != 0) return -1;
    return fnmGetU32(b, &r->flags);
}

/* The entry's words at offsets 20 and 16 travel in that order. */
int putOwner(CPackageBuffer *b, const void *e) {
    const flmRsrcOwnerEntry *o = (const flmRsrcOwnerEntry *)e;
    fnmPutU32(b, o->word0);
    fnmPutU32(b, o->word4);
    fnmPutString(b, o->text8);
    fnmPutString(b, o->text12);
    fnmPutU32(b, o->word20);
    fnmPutU32(b, o->word16);
    return fnmPutU32(b, o->word24);
}
int getOwner(CPackageBufferIn *b, void *e) {
    flmRsrcOwnerEntry *o = (flmRsrcOwnerEntry *)e;
    if (fnmGetU32(b, &o->word0) != 0 || fnmGetU32(b, &o->word4) != 0 ||
        fnmGetString(b, &o->text8) != 0 || fnmGetString(b, &o->text12) != 0 ||
        fnmGetU32(b, &o->word20) != 0 || fnmGetU32(b, &o->word16) != 0)
        return -1;
    return fnmGetU32(b, &o->word24);
}
void freeOwner(void *e) {
    flmRsrcOwnerEntry *o = (flmRsrcOwnerEntry *)e;
    free_string2(&o->text8);
    free_string2(&o->text12);
}

int putLockStat(CPackageBuffer *b, const void *e) {
    return fnmPutLockStatEntry(b, (const flmLockStatEntry *)e);
}
int getLockStat(CPackageBufferIn *b, void *e) {
    return fnmGetLockStatEntry(b, (flmLockStatEntry *)e);
}
void freeLockStat(void *e) { fnmFreeLockStatEntry((flmLockStatEntry *)e); }

int putBeginTrans(CPackageBuffer *b, const void *e) {
    return fnmPutBeginTransArg(b, (const flmProtBeginTransArg *)e);
}
int getBeginTrans(CPackageBufferIn *b, void *e) {
    return fnmGetBeginTransArg(b, (flmProtBeginTransArg *)e);
}
void freeBeginTrans(void *e) { fnmFreeBeginTransArg((flmProtBeginTransArg *)e); }

struct ElemCodec {
    size_t size;      /* in memory */
    uint32_t minWire; /* fewest bytes one element takes on the wire */
    int (*put)(CPackageBuffer *, const void *);
    int (*get)(CPackageBufferIn *, void *);
    void (*release)(void *); /* null: nothing on the heap */
};

const ElemCodec kElems[] = {
    /* eNone */ {0, 0, nullptr, nullptr, nullptr},
    /* eWord */ {sizeof(uint32_t), 4, putWord, getWord, nullptr},
    /* ePair */ {sizeof(flmResyncPair), 8, putPair, getPair, nullptr},
    /* eReqEntry */ {sizeof(flmReqEntry), 32, putReqEntry, getReqEntry, nullptr},
    /* eOwner: five words and two strings of at least one byte */
    {sizeof(flmRsrcOwnerEntry), 22, putOwner, getOwner, freeOwner},
    /* eLockStat: two strings and fifteen words */
    {sizeof(flmLockStatEntry), 62, putLockStat, getLockStat, freeLockStat},
    /* eBeginTrans: six words and two strings */
    {sizeof(flmProtBeginTransArg), 26, putBeginTrans, getBeginTrans, freeBeginTrans},
};

/* ---- Field access -------------------------------------------------------------- */

template <typename T> T *at(void *record, uint32_t off) { return (T *)((char *)record + off); }

/* ---- Layout tables -------------------------------------------------------------- */

// One field kind a line (clang-format would break the braces of each body).
// clang-format off
#define F_U32(T, m) {kU32, (uint32_t)offsetof(T, m), 0, eNone, 0}
#define F_U16(T, m) {kU16, (uint32_t)offsetof(T, m), 0, eNone, 0}
#define F_WORDS(T, m) {kWords, (uint32_t)offsetof(T, m), 0, eNone, (uint32_t)(sizeof(((T *)0)->m) / 4)}
#define F_STR(T, m) {kStr, (uint32_t)offsetof(T, m), 0, eNone, 0}
#define F_INLINE(T, m) {kInline, (uint32_t)offsetof(T, m), 0, eNone, (uint32_t)sizeof(((T *)0)->m)}
#define F_BUF(T, m) {kBuf, (uint32_t)offsetof(T, m), 0, eNone, 0}
#define F_ERR(T, m) {kErr, (uint32_t)offsetof(T, m), 0, eNone, 0}
#define F_DIZID(T, m) {kDizId, (uint32_t)offsetof(T, m), 0, eNone, 0}
#define F_VIEWID(T, m) {kViewId, (uint32_t)offsetof(T, m), 0, eNone, 0}
#define F_OPTVIEW(T) {kOptView, (uint32_t)offsetof(T, partitionId), (uint32_t)offsetof(T, viewId), eNone, 0}
#define F_OPTVIEWDUP(T) {kOptViewDup, (uint32_t)offsetof(T, partitionId), (uint32_t)offsetof(T, viewId), eNone, 0}
#define F_VIEWARG(T, m) {kViewArg, (uint32_t)offsetof(T, m), 0, eNone, 0}
#define F_STRLIST(T, m) {kStrList, (uint32_t)offsetof(T, m), 0, eNone, 0}
#define F_FLAGS(T, m) {kOpenFlags, (uint32_t)offsetof(T, m), 0, eNone, 0}
#define F_UNREAD(T, m) {kWordUnread, (uint32_t)offsetof(T, m), 0, eNone, 0}
#define F_OPTCRED(T, m) {kOptCred, (uint32_t)offsetof(T, m), 0, eNone, 0}
#define F_VERSIONS(T, m) {kVersionList, (uint32_t)offsetof(T, m), 0, eNone, 0}
#define F_ARRAY(T, c, p, e) {kArray, (uint32_t)offsetof(T, c), (uint32_t)offsetof(T, p), e, 0}
#define F_ARRAYAFTER(T, c, p, e) {kArrayAfter, (uint32_t)offsetof(T, c), (uint32_t)offsetof(T, p), e, 0}
#define F_INLINEARRAY(T, c, a, e)                                                        \
    {kInlineArray, (uint32_t)offsetof(T, c), (uint32_t)offsetof(T, a), e,             \
     (uint32_t)(sizeof(((T *)0)->a) / sizeof(((T *)0)->a[0]))}
// clang-format on

/* Connection and stop */
const Field lAuthChallenge[] = {F_U32(fnmDizAuthChallenge, method),
                                F_BUF(fnmDizAuthChallenge, challenge)};
const Field lAuthAnswer[] = {F_U32(fnmDizAuthAnswer, method), F_BUF(fnmDizAuthAnswer, answer)};
const Field lConnect[] = {F_U32(fnmDizConnectRequest, lowVersion),
                          F_U32(fnmDizConnectRequest, highVersion),
                          F_U32(fnmDizConnectRequest, rpcTimeout),
                          F_DIZID(fnmDizConnectRequest, client)};
const Field lConnectResult[] = {F_U32(fnmDizConnectResult, lowVersion),
                                F_U32(fnmDizConnectResult, highVersion),
                                F_DIZID(fnmDizConnectResult, server),
                                F_BUF(fnmDizConnectResult, credential),
                                F_ERR(fnmDizConnectResult, error)};
const Field lKill[] = {F_U32(fnmDizKillRequest, mode), F_DIZID(fnmDizKillRequest, requester),
                       F_OPTCRED(fnmDizKillRequest, credential)};
const Field lStopResult[] = {F_U32(fnmDizStopResult, status), F_STR(fnmDizStopResult, text)};

/* Files */
const Field lOpenNoView[] = {F_STR(fnmDizOpenRequest, path), F_FLAGS(fnmDizOpenRequest, flags),
                             F_U32(fnmDizOpenRequest, mode), F_BUF(fnmDizOpenRequest, openInfo),
                             F_BUF(fnmDizOpenRequest, credential)};
const Field lOpen[] = {F_STR(fnmDizOpenRequest, path),       F_FLAGS(fnmDizOpenRequest, flags),
                       F_U32(fnmDizOpenRequest, mode),       F_BUF(fnmDizOpenRequest, openInfo),
                       F_BUF(fnmDizOpenRequest, credential), F_OPTVIEW(fnmDizOpenRequest)};
const Field lOpenResult[] = {F_U32(fnmDizOpenResult, handle), F_ERR(fnmDizOpenResult, error)};
const Field lHandleNoView[] = {F_U32(fnmDizHandleRequest, handle),
                               F_BUF(fnmDizHandleRequest, credential)};
const Field lHandle[] = {F_U32(fnmDizHandleRequest, handle), F_BUF(fnmDizHandleRequest, credential),
                         F_OPTVIEW(fnmDizHandleRequest)};
const Field lGetSize[] = {F_U32(fnmDizHandleRequest, handle),
                          F_BUF(fnmDizHandleRequest, credential), F_OPTVIEW(fnmDizHandleRequest),
                          F_OPTVIEWDUP(fnmDizHandleRequest)};
const Field lCloseResult[] = {F_ERR(fnmDizResultWordReply, error),
                              F_UNREAD(fnmDizResultWordReply, result)};
const Field lSyncResult[] = {F_ERR(fnmDizResultWordReply, error),
                             F_U32(fnmDizResultWordReply, result)};
const Field lReadNoView[] = {F_U32(fnmDizReadRequest, handle), F_U32(fnmDizReadRequest, offsetHigh),
                             F_U32(fnmDizReadRequest, offsetLow), F_U32(fnmDizReadRequest, count),
                             F_BUF(fnmDizReadRequest, credential)};
const Field lRead[] = {F_U32(fnmDizReadRequest, handle),     F_U32(fnmDizReadRequest, offsetHigh),
                       F_U32(fnmDizReadRequest, offsetLow),  F_U32(fnmDizReadRequest, count),
                       F_BUF(fnmDizReadRequest, credential), F_OPTVIEW(fnmDizReadRequest)};
const Field lReadResult[] = {F_U32(fnmDizReadResult, count), F_ERR(fnmDizReadResult, error),
                             F_BUF(fnmDizReadResult, data)};
const Field lWriteNoView[] = {F_U32(fnmDizWriteRequest, handle),
                              F_U32(fnmDizWriteRequest, offsetHigh),
                              F_U32(fnmDizWriteRequest, offsetLow), F_BUF(fnmDizWriteRequest, data),
                              F_BUF(fnmDizWriteRequest, credential)};
const Field lWrite[] = {F_U32(fnmDizWriteRequest, handle),
                        F_U32(fnmDizWriteRequest, offsetHigh),
                        F_U32(fnmDizWriteRequest, offsetLow),
                        F_BUF(fnmDizWriteRequest, data),
                        F_BUF(fnmDizWriteRequest, credential),
                        F_OPTVIEW(fnmDizWriteRequest)};
const Field lSizeResult[] = {F_U32(fnmDizSizeResult, sizeHigh), F_U32(fnmDizSizeResult, sizeLow),
                             F_ERR(fnmDizSizeResult, error)};
const Field lModeResult[] = {F_U32(fnmDizModeResult, mode), F_ERR(fnmDizModeResult, error)};
const Field lTruncateNoView[] = {F_U32(fnmDizTruncateRequest, handle),
                                 F_U32(fnmDizTruncateRequest, lengthHigh),
                                 F_U32(fnmDizTruncateRequest, lengthLow),
                                 F_BUF(fnmDizTruncateRequest, credential)};
const Field lTruncate[] = {F_U32(fnmDizTruncateRequest, handle),
                           F_U32(fnmDizTruncateRequest, lengthHigh),
                           F_U32(fnmDizTruncateRequest, lengthLow),
                           F_BUF(fnmDizTruncateRequest, credential),
                           F_OPTVIEW(fnmDizTruncateRequest)};
const Field lErrorResult[] = {F_ERR(fnmDizErrorResult, error)};
const Field lRemoveNoView[] = {F_STR(fnmDizRemoveRequest, path),
                               F_BUF(fnmDizRemoveRequest, credential)};
const Field lRemove[] = {F_STR(fnmDizRemoveRequest, path), F_BUF(fnmDizRemoveRequest, credential),
                         F_OPTVIEW(fnmDizRemoveRequest)};

/* Names and directories */
const Field lRename[] = {F_STR(fnmDizRenameRequest, oldPath), F_STR(fnmDizRenameRequest, newPath),
                         F_BUF(fnmDizRenameRequest, credential)};
const Field lExists[] = {F_STR(fnmDizExistsRequest, path), F_BUF(fnmDizExistsRequest, credential)};
const Field lExistsResult[] = {F_U32(fnmDizExistsResult, answer), F_ERR(fnmDizExistsResult, error)};
const Field lListDir[] = {F_STR(fnmDizListDirRequest, path),
                          F_BUF(fnmDizListDirRequest, credential)};
const Field lListDirResult[] = {F_STRLIST(fnmDizListDirResult, names),
                                F_ERR(fnmDizListDirResult, error)};

/* Resynchronisation */
const Field lStartResync[] = {F_STR(fnmDizStartResyncRequest, sourcePath),
                              F_STR(fnmDizStartResyncRequest, targetHost),
                              F_STR(fnmDizStartResyncRequest, targetPath),
                              F_U32(fnmDizStartResyncRequest, targetPartition),
                              F_OPTVIEW(fnmDizStartResyncRequest)};
const Field lResyncOpen[] = {F_STR(fnmDizResyncOpenRequest, path),
                             F_WORDS(fnmDizResyncOpenRequest, replica.words),
                             F_VIEWID(fnmDizResyncOpenRequest, viewId),
                             F_VIEWARG(fnmDizResyncOpenRequest, view),
                             F_U32(fnmDizResyncOpenRequest, keepsLog)};
const Field lResyncOpenResult[] = {F_U32(fnmDizResyncOpenResult, checkResult),
                                   F_U32(fnmDizResyncOpenResult, handle),
                                   F_ERR(fnmDizResyncOpenResult, error)};
const Field lResyncClose[] = {F_U32(fnmDizResyncCloseRequest, handle),
                              F_U32(fnmDizResyncCloseRequest, mode),
                              F_WORDS(fnmDizResyncCloseRequest, replica.words)};

/* View protocol */
const Field lVpViewArgSync[] = {F_VIEWARG(fnmDizVpViewArgRequest, view),
                                F_U32(fnmDizVpViewArgRequest, partitionId),
                                F_U32(fnmDizVpViewArgRequest, sync)};
const Field lVpViewArg[] = {F_VIEWARG(fnmDizVpViewArgRequest, view),
                            F_U32(fnmDizVpViewArgRequest, partitionId)};
const Field lVpViewId[] = {F_VIEWID(fnmDizVpViewIdRequest, viewId),
                           F_U32(fnmDizVpViewIdRequest, partitionId)};
const Field lVpGetView[] = {F_U32(fnmDizVpGetViewRequest, fdId),
                            F_U32(fnmDizVpGetViewRequest, dbId),
                            F_U32(fnmDizVpGetViewRequest, partitionId)};
const Field lVpAnswer[] = {F_U32(fnmDizVpAnswer, answer)};
const Field lVpViewReply[] = {F_U32(fnmDizVpViewReply, status), F_VIEWARG(fnmDizVpViewReply, view)};
const Field lLsVpRetval[] = {F_U32(flmVpRetval, status), F_U32(flmVpRetval, answer)};
const Field lLsVpGetViewRetval[] = {F_U32(flmVpGetViewRetval, status),
                                    F_U32(flmVpGetViewRetval, answer),
                                    F_VIEWARG(flmVpGetViewRetval, view)};

/* Lock server */
const Field lLsInitConn[] = {F_WORDS(flmInitConnArg, words)};
const Field lLsInitConnStat[] = {F_U32(flmInitConnStat, result), F_U32(flmInitConnStat, level),
                                 F_U32(flmInitConnStat, check), F_U32(flmInitConnStat, word)};
const Field lLsRsrcOwnersArg[] = {F_U32(flmRsrcOwnersArg, word)};
const Field lLsOwnerList[] = {F_WORDS(flmRsrcOwnerLst, words),
                              F_INLINEARRAY(flmRsrcOwnerLst, count, entries, eOwner)};
const Field lLsLock[] = {F_VIEWID(flmProtLockArg, viewId),
                         F_U32(flmProtLockArg, request),
                         F_U32(flmProtLockArg, tranId),
                         F_U32(flmProtLockArg, userId),
                         F_U32(flmProtLockArg, waitTime),
                         F_ARRAY(flmProtLockArg, count, entries, eReqEntry)};
const Field lLsTmStmpInfo[] = {F_U32(flmTmStmpInfo, result), F_WORDS(flmTmStmpInfo, timestamp)};
const Field lLsStat[] = {F_U32(flmStat, result)};
const Field lLsSysTimeArg[] = {F_U32(flm_sys_time_arg, word)};
const Field lLsServerId[] = {F_U32(flmServerIDStat, result),  F_U32(flmServerIDStat, machine),
                             F_U32(flmServerIDStat, pid),     F_U32(flmServerIDStat, uid),
                             F_U32(flmServerIDStat, word),    F_STR(flmServerIDStat, version),
                             F_STR(flmServerIDStat, program), F_STR(flmServerIDStat, user),
                             F_STR(flmServerIDStat, fourth)};
const Field lLsTmStmpArg[] = {F_VIEWID(flmProtTmStmpArg, viewId), F_U32(flmProtTmStmpArg, word),
                              F_WORDS(flmProtTmStmpArg, resource)};
const Field lLsBeginTrans[] = {F_WORDS(flmProtBeginTransArg, head),
                               F_STR(flmProtBeginTransArg, text1),
                               F_STR(flmProtBeginTransArg, text2),
                               F_WORDS(flmProtBeginTransArg, tail)};
const Field lLsBeginTransStat[] = {F_U32(flmProtBeginTransStat, result),
                                   F_U32(flmProtBeginTransStat, tranId)};
const Field lLsEndTrans[] = {F_WORDS(flmProtEndTransArg, head),
                             F_ARRAY(flmProtEndTransArg, count, words, eWord)};
const Field lLsLockStatArg[] = {F_WORDS(flmLockStatArg, words)};
const Field lLsLockStat[] = {F_U32(flmLockStat, result), F_U32(flmLockStat, word),
                             F_ARRAY(flmLockStat, count, entries, eLockStat)};
const Field lLsSysTime[] = {F_WORDS(flm_sys_time_t, words)};
const Field lLsKill[] = {F_U32(flmProt_kill_ls_arg, force)};
const Field lUnused127[] = {F_U32(fnmDizUnused127Msg, word), F_U32(fnmDizUnused127Msg, count),
                            F_ARRAY(fnmDizUnused127Msg, count, entries, eBeginTrans)};
const Field lLsStartResync[] = {F_U32(flmStartResyncArg, word1), F_U32(flmStartResyncArg, word2),
                                F_U32(flmStartResyncArg, count), F_STR(flmStartResyncArg, text),
                                F_ARRAYAFTER(flmStartResyncArg, count, pairs, ePair)};
const Field lLsResyncDB[] = {F_WORDS(flmResyncDBArg, words)};
const Field lLsGetVersionList[] = {F_WORDS(flmGetVersionListRequest, resource),
                                   F_U32(flmGetVersionListRequest, word)};
const Field lLsVersionList[] = {{kVersionList, 0, 0, eNone, 0}};

/* Other */
const Field lPurge[] = {F_STR(fnmDizPurgeProcessRequest, host),
                        F_U32(fnmDizPurgeProcessRequest, pid),
                        F_BUF(fnmDizPurgeProcessRequest, credential)};
const Field lPurgeResult[] = {F_U32(fnmDizPurgeProcessResult, count),
                              F_ERR(fnmDizPurgeProcessResult, error)};
const Field lEvmn[] = {F_U32(CFlsEvmnRequest, kind),  F_U32(CFlsEvmnRequest, word1),
                       F_U32(CFlsEvmnRequest, word2), F_INLINE(CFlsEvmnRequest, host),
                       F_U16(CFlsEvmnRequest, port),  F_WORDS(CFlsEvmnRequest, words)};
const Field lEvmnResult[] = {F_U32(CFlsEvmnResult, result), F_U32(CFlsEvmnResult, word)};

struct Entry {
    fnmMsgInfo info;
    Layout layout;
};

#define E(name, T, l) \
    { \
        {#name, sizeof(T)}, { l, sizeof(l) / sizeof(l[0]) } \
    }
#define E_EMPTY(name) \
    { \
        {#name, 0}, { nullptr, 0 } \
    }

const Entry kCatalogue[fnmDizMsgTypeCount] = {
    E(fnmDizMsgConnect, fnmDizConnectRequest, lConnect),
    E(fnmDizMsgConnectResult, fnmDizConnectResult, lConnectResult),
    E(fnmDizMsgKill, fnmDizKillRequest, lKill),
    E(fnmDizMsgKillResult, fnmDizStopResult, lStopResult),
    E(fnmDizMsgOpenNoView, fnmDizOpenRequest, lOpenNoView),
    E(fnmDizMsgOpenNoViewResult, fnmDizOpenResult, lOpenResult),
    E(fnmDizMsgCloseNoView, fnmDizHandleRequest, lHandleNoView),
    E(fnmDizMsgCloseNoViewResult, fnmDizResultWordReply, lCloseResult),
    E(fnmDizMsgReadNoView, fnmDizReadRequest, lReadNoView),
    E(fnmDizMsgReadNoViewResult, fnmDizReadResult, lReadResult),
    E(fnmDizMsgWriteNoView, fnmDizWriteRequest, lWriteNoView),
    E(fnmDizMsgSyncNoView, fnmDizHandleRequest, lHandleNoView),
    E(fnmDizMsgSyncNoViewResult, fnmDizResultWordReply, lSyncResult),
    E(fnmDizMsgGetSizeNoView, fnmDizHandleRequest, lHandleNoView),
    E(fnmDizMsgGetSizeNoViewResult, fnmDizSizeResult, lSizeResult),
    E(fnmDizMsgGetModeNoView, fnmDizHandleRequest, lHandleNoView),
    E(fnmDizMsgGetModeNoViewResult, fnmDizModeResult, lModeResult),
    E(fnmDizMsgTruncateNoView, fnmDizTruncateRequest, lTruncateNoView),
    E(fnmDizMsgTruncateNoViewResult, fnmDizErrorResult, lErrorResult),
    E(fnmDizMsgRemoveNoView, fnmDizRemoveRequest, lRemoveNoView),
    E(fnmDizMsgRemoveNoViewResult, fnmDizErrorResult, lErrorResult),
    E(fnmDizMsgRename, fnmDizRenameRequest, lRename),
    E(fnmDizMsgRenameResult, fnmDizErrorResult, lErrorResult),
    E(fnmDizMsgExists, fnmDizExistsRequest, lExists),
    E(fnmDizMsgExistsResult, fnmDizExistsResult, lExistsResult),
    E(fnmDizMsgListDir, fnmDizListDirRequest, lListDir),
    E(fnmDizMsgListDirResult, fnmDizListDirResult, lListDirResult),
    E(fnmDizMsgOpen, fnmDizOpenRequest, lOpen),
    E(fnmDizMsgOpenResult, fnmDizOpenResult, lOpenResult),
    E(fnmDizMsgClose, fnmDizHandleRequest, lHandle),
    E(fnmDizMsgCloseResult, fnmDizResultWordReply, lCloseResult),
    E(fnmDizMsgRead, fnmDizReadRequest, lRead),
    E(fnmDizMsgReadResult, fnmDizReadResult, lReadResult),
    E(fnmDizMsgWrite, fnmDizWriteRequest, lWrite),
    E(fnmDizMsgWriteResult, fnmDizErrorResult, lErrorResult),
    E(fnmDizMsgSync, fnmDizHandleRequest, lHandle),
    E(fnmDizMsgSyncResult, fnmDizResultWordReply, lSyncResult),
    E(fnmDizMsgGetSize, fnmDizHandleRequest, lGetSize),
    E(fnmDizMsgGetSizeResult, fnmDizSizeResult, lSizeResult),
    E(fnmDizMsgGetMode, fnmDizHandleRequest, lHandle),
    E(fnmDizMsgGetModeResult, fnmDizModeResult, lModeResult),
    E(fnmDizMsgTruncate, fnmDizTruncateRequest, lTruncate),
    E(fnmDizMsgTruncateResult, fnmDizErrorResult, lErrorResult),
    E(fnmDizMsgRemove, fnmDizRemoveRequest, lRemove),
    E(fnmDizMsgRemoveResult, fnmDizErrorResult, lErrorResult),
    E(fnmDizMsgStartResync, fnmDizStartResyncRequest, lStartResync),
    E(fnmDizMsgStartResyncResult, fnmDizErrorResult, lErrorResult),
    E(fnmDizMsgResyncOpen, fnmDizResyncOpenRequest, lResyncOpen),
    E(fnmDizMsgResyncOpenResult, fnmDizResyncOpenResult, lResyncOpenResult),
    E(fnmDizMsgResyncWrite, fnmDizWriteRequest, lWrite),
    E(fnmDizMsgResyncWriteResult, fnmDizErrorResult, lErrorResult),
    E(fnmDizMsgResyncClose, fnmDizResyncCloseRequest, lResyncClose),
    E(fnmDizMsgResyncCloseResult, fnmDizResultWordReply, lCloseResult),
    E(fnmDizMsgVpCreateFile, fnmDizVpViewArgRequest, lVpViewArgSync),
    E(fnmDizMsgVpCreateFileResult, fnmDizVpAnswer, lVpAnswer),
    E(fnmDizMsgVpDeleteFile, fnmDizVpViewIdRequest, lVpViewId),
    E(fnmDizMsgVpDeleteFileResult, fnmDizVpAnswer, lVpAnswer),
    E(fnmDizMsgVpGetView, fnmDizVpGetViewRequest, lVpGetView),
    E(fnmDizMsgVpGetViewResult, fnmDizVpViewReply, lVpViewReply),
    E(fnmDizMsgVpNewInvite, fnmDizVpViewIdRequest, lVpViewId),
    E(fnmDizMsgVpNewInviteResult, fnmDizVpViewReply, lVpViewReply),
    E(fnmDizMsgVpAbortInvite, fnmDizVpViewIdRequest, lVpViewId),
    E(fnmDizMsgVpAbortInviteResult, fnmDizVpAnswer, lVpAnswer),
    E(fnmDizMsgVpCommitInvite, fnmDizVpViewArgRequest, lVpViewArgSync),
    E(fnmDizMsgVpCommitInviteResult, fnmDizVpAnswer, lVpAnswer),
    E(fnmDizMsgVpUpdateSync, fnmDizVpViewArgRequest, lVpViewArg),
    E(fnmDizMsgVpUpdateSyncResult, fnmDizVpAnswer, lVpAnswer),
    E(fnmDizMsgLsInitConn, flmInitConnArg, lLsInitConn),
    E(fnmDizMsgLsInitConnResult, flmInitConnStat, lLsInitConnStat),
    E(fnmDizMsgAuthChallenge, fnmDizAuthChallenge, lAuthChallenge),
    E(fnmDizMsgAuthAnswer, fnmDizAuthAnswer, lAuthAnswer),
    E_EMPTY(fnmDizMsgLsGetRsvOwners),
    E_EMPTY(fnmDizMsgLsGetRsvOwnersResult),
    E(fnmDizMsgLsGetRsrcOwners2, flmRsrcOwnersArg, lLsRsrcOwnersArg),
    E(fnmDizMsgLsGetRsrcOwners2Result, flmRsrcOwnerLst, lLsOwnerList),
    E(fnmDizMsgLsGetTransInfo2, flmRsrcOwnersArg, lLsRsrcOwnersArg),
    E(fnmDizMsgLsGetTransInfo2Result, flmRsrcOwnerLst, lLsOwnerList),
    E(fnmDizMsgLsUnlockOC, flmProtLockArg, lLsLock),
    E(fnmDizMsgLsUnlockOCResult, flmTmStmpInfo, lLsTmStmpInfo),
    E(fnmDizMsgLsLock1, flmProtLockArg, lLsLock),
    E(fnmDizMsgLsLock1Result, flmTmStmpInfo, lLsTmStmpInfo),
    E(fnmDizMsgLsLock2, flmProtLockArg, lLsLock),
    E(fnmDizMsgLsLock2Result, flmStat, lLsStat),
    E(fnmDizMsgLsUnlock2, flmProtLockArg, lLsLock),
    E(fnmDizMsgLsUnlock2Result, flmStat, lLsStat),
    E(fnmDizMsgLsReserve2, flmProtLockArg, lLsLock),
    E(fnmDizMsgLsReserve2Result, flmStat, lLsStat),
    E(fnmDizMsgLsRelease2, flmProtLockArg, lLsLock),
    E(fnmDizMsgLsRelease2Result, flmStat, lLsStat),
    E(fnmDizMsgLsServerId, flm_sys_time_arg, lLsSysTimeArg),
    E(fnmDizMsgLsServerIdResult, flmServerIDStat, lLsServerId),
    E(fnmDizMsgLsGetOCStat, flmProtTmStmpArg, lLsTmStmpArg),
    E(fnmDizMsgLsGetOCStatResult, flmTmStmpInfo, lLsTmStmpInfo),
    E(fnmDizMsgLsBeginTrans, flmProtBeginTransArg, lLsBeginTrans),
    E(fnmDizMsgLsBeginTransResult, flmProtBeginTransStat, lLsBeginTransStat),
    E(fnmDizMsgLsEndTrans, flmProtEndTransArg, lLsEndTrans),
    E(fnmDizMsgLsEndTransResult, flmTmStmpInfo, lLsTmStmpInfo),
    E(fnmDizMsgLsGetTransId, flmProtBeginTransArg, lLsBeginTrans),
    E(fnmDizMsgLsGetTransIdResult, flmProtBeginTransStat, lLsBeginTransStat),
    E(fnmDizMsgLsRegisterFd, flmProtBeginTransArg, lLsBeginTrans),
    E(fnmDizMsgLsRegisterFdResult, flmProtBeginTransStat, lLsBeginTransStat),
    E(fnmDizMsgLsGetReadOnlyTransInfo, flmProtBeginTransArg, lLsBeginTrans),
    E(fnmDizMsgLsGetReadOnlyTransInfoResult, flmRsrcOwnerLst, lLsOwnerList),
    E(fnmDizMsgLsNoRecoverFd, flmProtBeginTransArg, lLsBeginTrans),
    E(fnmDizMsgLsNoRecoverFdResult, flmProtBeginTransStat, lLsBeginTransStat),
    E(fnmDizMsgLsGetLockStat2, flmLockStatArg, lLsLockStatArg),
    E(fnmDizMsgLsGetLockStat2Result, flmLockStat, lLsLockStat),
    E(fnmDizMsgLsGetWaiters2, flmLockStatArg, lLsLockStatArg),
    E(fnmDizMsgLsGetWaiters2Result, flmLockStat, lLsLockStat),
    E(fnmDizMsgLsDowngrade, flmProtEndTransArg, lLsEndTrans),
    E(fnmDizMsgLsDowngradeResult, flmTmStmpInfo, lLsTmStmpInfo),
    E(fnmDizMsgLsGetLSTime, flmProtEndTransArg, lLsEndTrans),
    E(fnmDizMsgLsGetLSTimeResult, flmTmStmpInfo, lLsTmStmpInfo),
    E(fnmDizMsgLsSetLSTime, flmProtEndTransArg, lLsEndTrans),
    E(fnmDizMsgLsSetLSTimeResult, flmTmStmpInfo, lLsTmStmpInfo),
    E(fnmDizMsgLsSysTime, flm_sys_time_arg, lLsSysTimeArg),
    E(fnmDizMsgLsSysTimeResult, flm_sys_time_t, lLsSysTime),
    E(fnmDizMsgLsReleaseByUserId, flmProtEndTransArg, lLsEndTrans),
    E(fnmDizMsgLsReleaseByUserIdResult, flmStat, lLsStat),
    E(fnmDizMsgLsKillLS, flmProt_kill_ls_arg, lLsKill),
    E(fnmDizMsgLsKillLSResult, flmStat, lLsStat),
    E_EMPTY(fnmDizMsgUnused121),
    E_EMPTY(fnmDizMsgUnused122),
    E(fnmDizMsgLsProbeTrans, flmRsrcOwnersArg, lLsRsrcOwnersArg),
    E(fnmDizMsgLsProbeTransResult, flmStat, lLsStat),
    E(fnmDizMsgUnused125, flmProtBeginTransArg, lLsBeginTrans),
    E(fnmDizMsgUnused126, flmStat, lLsStat),
    E(fnmDizMsgUnused127, fnmDizUnused127Msg, lUnused127),
    E(fnmDizMsgUnused128, flmStat, lLsStat),
    E(fnmDizMsgLsStartResync, flmStartResyncArg, lLsStartResync),
    E(fnmDizMsgLsStartResyncResult, flmStat, lLsStat),
    E(fnmDizMsgLsResyncDB, flmResyncDBArg, lLsResyncDB),
    E(fnmDizMsgLsResyncDBResult, flmStat, lLsStat),
    E(fnmDizMsgLsVpGetView, flmVpGetViewRequest, lVpGetView),
    E(fnmDizMsgLsVpGetViewResult, flmVpGetViewRetval, lLsVpGetViewRetval),
    E(fnmDizMsgLsVpCheckViewId, flmVpViewIdRequest, lVpViewId),
    E(fnmDizMsgLsVpCheckViewIdResult, flmVpRetval, lLsVpRetval),
    E(fnmDizMsgLsVpCreateFile, flmVpCreateFileRequest, lVpViewArgSync),
    E(fnmDizMsgLsVpCreateFileResult, flmVpRetval, lLsVpRetval),
    E(fnmDizMsgLsVpDeleteFile, flmVpViewIdRequest, lVpViewId),
    E(fnmDizMsgLsVpDeleteFileResult, flmVpRetval, lLsVpRetval),
    E(fnmDizMsgLsVpNewInvite, flmVpViewIdRequest, lVpViewId),
    E(fnmDizMsgLsVpNewInviteResult, flmVpGetViewRetval, lLsVpGetViewRetval),
    E(fnmDizMsgLsVpAbortInvite, flmVpViewIdRequest, lVpViewId),
    E(fnmDizMsgLsVpAbortInviteResult, flmVpRetval, lLsVpRetval),
    E(fnmDizMsgLsVpCommitInvite, flmVpCommitInviteRequest, lVpViewArgSync),
    E(fnmDizMsgLsVpCommitInviteResult, flmVpRetval, lLsVpRetval),
    E(fnmDizMsgLsVpUpdateSync, flmVpViewArgRequest, lVpViewArg),
    E(fnmDizMsgLsVpUpdateSyncResult, flmVpRetval, lLsVpRetval),
    E(fnmDizMsgLsProbe, flmProtLockArg, lLsLock),
    E(fnmDizMsgLsProbeResult, flmStat, lLsStat),
    E(fnmDizMsgLsGetVersionList, flmGetVersionListRequest, lLsGetVersionList),
    E(fnmDizMsgLsGetVersionListResult, flmVersionList, lLsVersionList),
    E_EMPTY(fnmDizMsgHeartBeat),
    E(fnmDizMsgPurgeProcess, fnmDizPurgeProcessRequest, lPurge),
    E(fnmDizMsgPurgeProcessResult, fnmDizPurgeProcessResult, lPurgeResult),
    E(fnmDizMsgLsEventsMonitor, CFlsEvmnRequest, lEvmn),
    E(fnmDizMsgLsEventsMonitorResult, CFlsEvmnResult, lEvmnResult),
};

/* ---- Packing -------------------------------------------------------------------------- */

/* 0, or the errno of the failure. */
int packArray(CPackageBuffer *b, const Field &f, const void *record, bool withCount) {
    const ElemCodec &c = kElems[f.elem];
    uint32_t count = *at<const uint32_t>((void *)record, f.off);
    const char *base = *at<char *const>((void *)record, f.off2);
    if (withCount) fnmPutU32(b, count);
    if (count > 0 && base == nullptr) return EINVAL;
    for (uint32_t i = 0; i < count && !b->overflow; i++) c.put(b, base + i * c.size);
    return 0;
}

int packFields(CPackageBuffer *b, const Layout &layout, void *r) {
    for (size_t i = 0; i < layout.count && !b->overflow; i++) {
        const Field &f = layout.fields[i];
        switch (f.kind) {
        case kU32:
        case kWordUnread: fnmPutU32(b, *at<uint32_t>(r, f.off)); break;
        case kU16: fnmPutU16(b, *at<uint16_t>(r, f.off)); break;
        case kWords:
            for (uint32_t k = 0; k < f.n; k++) fnmPutU32(b, at<uint32_t>(r, f.off)[k]);
            break;
        case kStr: fnmPutString(b, *at<char *>(r, f.off)); break;
        case kInline: fnmPutInlineString(b, at<char>(r, f.off), f.n); break;
        case kBuf:
        case kOptCred:
            if (at<fnmDizBuffer>(r, f.off)->length > 0 &&
                at<fnmDizBuffer>(r, f.off)->data == nullptr)
                return EINVAL;
            fnmPutBuffer(b, at<fnmDizBuffer>(r, f.off));
            break;
        case kErr: fnmPutErrorPair(b, at<fnmError>(r, f.off)); break;
        case kDizId: fnmPutDizId(b, at<fnmDizId>(r, f.off)); break;
        case kViewId: fnmPutViewId(b, at<fvpViewId>(r, f.off)); break;
        case kOptView:
        case kOptViewDup:
            fnmPutOptViewId(b, *at<uint32_t>(r, f.off), at<fvpViewId>(r, f.off2));
            break;
        case kViewArg: {
            const fvpViewArg *a = at<fvpViewArg>(r, f.off);
            if (a->numAPs > 0 && a->aps == nullptr) return EINVAL;
            fnmPutViewArg(b, a);
            break;
        }
        case kStrList: fnmPutStringList(b, at<fnmDizStringList>(r, f.off)); break;
        case kOpenFlags:
            fnmPutU32(b, (uint32_t)convert_nm_to_diz_open_flags((int)*at<uint32_t>(r, f.off)));
            break;
        case kVersionList:
            if (at<flmVersionList>(r, f.off)->count > (uint32_t)fnmVersionListMax) return EINVAL;
            fnmPutVersionList(b, at<flmVersionList>(r, f.off));
            break;
        case kArray:
        case kArrayAfter: {
            int err = packArray(b, f, r, f.kind == kArray);
            if (err != 0) return err;
            break;
        }
        case kInlineArray: {
            uint32_t count = *at<uint32_t>(r, f.off);
            if (count > f.n) return EINVAL;
            const ElemCodec &c = kElems[f.elem];
            fnmPutU32(b, count);
            for (uint32_t k = 0; k < count && !b->overflow; k++)
                c.put(b, at<char>(r, f.off2) + k * c.size);
            break;
        }
        }
    }
    return b->overflow ? EMSGSIZE : 0;
}

/* ---- Unpacking ------------------------------------------------------------------------ */

int unpackArray(CPackageBufferIn *b, const Field &f, void *r) {
    const ElemCodec &c = kElems[f.elem];
    uint32_t *count = at<uint32_t>(r, f.off);
    char **base = at<char *>(r, f.off2);
    *base = nullptr;
    if (f.kind == kArray && fnmGetU32(b, count) != 0) return -1;
    uint32_t n = *count;
    if (n == 0) return 0;
    /* Refuse before allocating a count the rest of the body cannot hold. */
    if (n > fnmUnpackRemaining(b) / c.minWire) {
        *count = 0;
        return fnmUnpackFail(EINVAL);
    }
    char *array = (char *)fosCalloc(n, c.size);
    if (array == nullptr) {
        *count = 0;
        return fnmUnpackFail(ENOMEM);
    }
    *base = array;
    for (uint32_t k = 0; k < n; k++)
        if (c.get(b, array + k * c.size) != 0) return -1;
    return 0;
}

int unpackFields(CPackageBufferIn *b, const Layout &layout, void *r) {
    for (size_t i = 0; i < layout.count; i++) {
        const Field &f = layout.fields[i];
        int rc = 0;
        switch (f.kind) {
        case kU32:
        case kOpenFlags:
            rc = fnmGetU32(b, at<uint32_t>(r, f.off));
            if (rc == 0 && f.kind == kOpenFlags)
                *at<uint32_t>(r, f.off) = (uint32_t)convert_diz_to_nm_open_flags(
                    (int)*at<uint32_t>(r, f.off));
            break;
        case kWordUnread: break;
        case kU16: rc = fnmGetU16(b, at<uint16_t>(r, f.off)); break;
        case kWords:
            for (uint32_t k = 0; k < f.n && rc == 0; k++)
                rc = fnmGetU32(b, at<uint32_t>(r, f.off) + k);
            break;
        case kStr: rc = fnmGetString(b, at<char *>(r, f.off)); break;
        case kInline: rc = fnmGetInlineString(b, at<char>(r, f.off), f.n); break;
        case kBuf: rc = fnmGetBuffer(b, at<fnmDizBuffer>(r, f.off)); break;
        case kOptCred:
            if (fnmUnpackRemaining(b) > 0) {
                fnmDizBuffer dropped = {0, nullptr};
                rc = fnmGetBuffer(b, &dropped);
                free_buffer(&dropped);
            }
            break;
        case kErr: rc = fnmGetErrorPair(b, at<fnmError>(r, f.off)); break;
        case kDizId: rc = fnmGetDizId(b, at<fnmDizId>(r, f.off)); break;
        case kViewId: rc = fnmGetViewId(b, at<fvpViewId>(r, f.off)); break;
        case kOptView:
            rc = fnmGetOptViewId(b, at<uint32_t>(r, f.off), at<fvpViewId>(r, f.off2));
            break;
        case kOptViewDup: {
            /* The record keeps the first copy; the second is read into
             * scratch fields and released, so its host cannot leak. */
            uint32_t partition = 0;
            fvpViewId dropped;
            fvpInitId(&dropped);
            rc = fnmGetOptViewId(b, &partition, &dropped);
            free_string2(&dropped.host);
            break;
        }
        case kViewArg: rc = fnmGetViewArg(b, at<fvpViewArg>(r, f.off)); break;
        case kStrList: rc = fnmGetStringList(b, at<fnmDizStringList>(r, f.off)); break;
        case kVersionList: rc = fnmGetVersionList(b, at<flmVersionList>(r, f.off)); break;
        case kArray:
        case kArrayAfter: rc = unpackArray(b, f, r); break;
        case kInlineArray: {
            const ElemCodec &c = kElems[f.elem];
            uint32_t *count = at<uint32_t>(r, f.off);
            rc = fnmGetU32(b, count);
            if (rc != 0) break;
            if (*count > f.n || *count > fnmUnpackRemaining(b) / c.minWire) {
                *count = 0;
                rc = fnmUnpackFail(EINVAL);
                break;
            }
            for (uint32_t k = 0; k < *count && rc == 0; k++)
                rc = c.get(b, at<char>(r, f.off2) + k * c.size);
            break;
        }
        }
        if (rc != 0) return -1;
    }
    return 0;
}

/* ---- Freeing -------------------------------------------------------------------------- */

void freeFields(const Layout &layout, void *r) {
    for (size_t i = 0; i < layout.count; i++) {
        const Field &f = layout.fields[i];
        switch (f.kind) {
        case kStr: free_string2(at<char *>(r, f.off)); break;
        case kBuf:
        case kOptCred: free_buffer(at<fnmDizBuffer>(r, f.off)); break;
        case kDizId: fnmFreeDizId(at<fnmDizId>(r, f.off)); break;
        case kViewId: free_string2(&at<fvpViewId>(r, f.off)->host); break;
        case kOptView:
        case kOptViewDup: free_string2(&at<fvpViewId>(r, f.off2)->host); break;
        case kViewArg: free_view_arg(at<fvpViewArg>(r, f.off)); break;
        case kStrList: free_string_list(at<fnmDizStringList>(r, f.off)); break;
        case kArray:
        case kArrayAfter: {
            const ElemCodec &c = kElems[f.elem];
            uint32_t *count = at<uint32_t>(r, f.off);
            char **base = at<char *>(r, f.off2);
            if (*base != nullptr) {
                if (c.release != nullptr)
                    for (uint32_t k = 0; k < *count; k++) c.release(*base + k * c.size);
                fosFree(*base);
            }
            *base = nullptr;
            *count = 0;
            break;
        }
        case kInlineArray: {
            const ElemCodec &c = kElems[f.elem];
            uint32_t *count = at<uint32_t>(r, f.off);
            uint32_t n = *count < f.n ? *count : f.n;
            if (c.release != nullptr)
                for (uint32_t k = 0; k < n; k++) c.release(at<char>(r, f.off2) + k * c.size);
            break;
        }
        default: break;
        }
    }
}

void storeBigEndian(uint8_t *p, uint32_t v) {
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}

}  // namespace

extern "C" {

const fnmMsgInfo *fnmMsgCatalogue(uint32_t type) {
    return type < (uint32_t)fnmDizMsgTypeCount ? &kCatalogue[type].info : nullptr;
}

const char *fnmDizMsgTypeName(uint32_t type) {
    return type < (uint32_t)fnmDizMsgTypeCount ? kCatalogue[type].info.name : "unknown";
}

int Package_Msg(CPackageBuffer &buffer, fnmDizMsgType type, void *message) {
    fnmPackInit(&buffer);
    memset(buffer.data, 0, fnmFrameHeaderSize);
    buffer.data[fnmFrameOffsetMagic] = fnmFrameMagic;
    buffer.data[fnmFrameOffsetVersion] = fnmFrameVersion;
    storeBigEndian(buffer.data + fnmFrameOffsetType, (uint32_t)type);
    buffer.used = fnmFrameHeaderSize;

    int err = 0;
    if ((uint32_t)type < (uint32_t)fnmDizMsgTypeCount)
        err = packFields(&buffer, kCatalogue[type].layout, message);
    if (err != 0) {
        buffer.overflow = 1;
        fnmSetLastErrorErrno(err);
        return -1;
    }
    storeBigEndian(buffer.data + fnmFrameOffsetBodyLength,
                   (uint32_t)(buffer.used - fnmFrameHeaderSize));
    return 0;
}

int Unpackage_Msg(CPackageBufferIn &buffer, void *message) {
    uint32_t type = buffer.header.type;
    if (type >= (uint32_t)fnmDizMsgTypeCount) {
        fciSignal(fvErrorLevelSystemError, &fnmeDizUnknownReq, nullptr, (int)type);
        return 0;
    }
    const Entry &e = kCatalogue[type];
    if (e.info.recordSize > 0) memset(message, 0, e.info.recordSize);
    return unpackFields(&buffer, e.layout, message) == 0 ? 0 : -1;
}

void fnmFreeMsg(fnmDizMsgType type, void *message) {
    if ((uint32_t)type >= (uint32_t)fnmDizMsgTypeCount || message == nullptr) return;
    freeFields(kCatalogue[type].layout, message);
    if (type == fnmDizMsgConnect) {
        fnmDizConnectRequest *c = (fnmDizConnectRequest *)message;
        c->lowVersion = 0;
        c->highVersion = 0;
        c->rpcTimeout = 0;
    }
}

}  // extern "C"
