// Writes the seed scripts of the lock server's network fuzz target (see
// frame_script.h for the script form) into a directory: requests packed by
// the message codec of this build, played on one to four connections as
// clients play them, with the tids a fresh server allots (0x00010001 for
// the first begin in partition 1, then 0x00020001, ...).
#include <stdio.h>

#include <string>
#include <vector>

#include "messaging/fnm_frame.h"
#include "script_writer.h"
#include "transactions/flm_proto.h"

namespace {

// Scripts are written before a server runs, so requests name these tids in advance. Adding a begin
// ahead of the ones in a script changes which transaction each constant names.
const uint32_t kFirst = 0x00010001u, kSecond = 0x00020001u;

// The base takes Script as its parameter, so its step functions hand back a Script and calls can
// be chained with the frame functions added here.
class Script : public fuzzscript::ScriptWriter<Script> {
public:
    using ScriptWriter::ScriptWriter;

    // A frame of a request packed by the codec.
    Script &frame(int conn, fnmDizMsgType type, void *record) {
        // The codec packs header and body together. Only the body goes into the step, because
        // play() builds a new header from the type byte and the body's length.
        const std::string frame = packed(type, record);
        if (frame.empty()) return fail(int(type));
        // The type byte is the distance from fnmDizMsgLsInitConn, which typeOf adds back. The
        // target takes lengths modulo 1024, so a body must be shorter than that to arrive whole.
        return step(conn, uint32_t(type) - fnmDizMsgLsInitConn, frame.substr(fnmFrameHeaderSize));
    }
    // A frame of one of the types no server serves (the index after the
    // requests, see typeOf in fuzz_lsnet.cpp), with a body of its own.
    Script &odd(int conn, int extra, const std::string &content) {
        // There are 90 requests (67 to 156), so extra 6 gives byte 96, and typeOf picks entry (96
        // - 90) % 8 = 6 of its table, type 256. This must change together with typeOf.
        return step(conn, uint32_t(fnmDizMsgLsEventsMonitor - fnmDizMsgLsInitConn + 1 + extra),
                    content);
    }
};

flmInitConnArg hello = {{flmClientLevel, 0, 3}};

// The default partition is 1 because kFirst and kSecond are tids of that partition. The 100 in
// tail[0] is the number lock() puts in userId.
flmProtBeginTransArg begin(uint32_t fd, uint32_t partition = 1, uint32_t tid = 0) {
    flmProtBeginTransArg a{};
    a.head[0] = tid;
    a.head[1] = partition;
    a.head[2] = fd;
    a.text1 = const_cast<char *>("/dbs/fed.boot");
    a.text2 = const_cast<char *>("fuzzhost");
    a.tail[0] = 100;
    a.tail[1] = 4242;
    a.tail[2] = flmMachineType;
    return a;
}

// Shared by every record lock() returns: a record holds a pointer to this array, not a copy. What
// is sent is what the array holds when frame() packs the record, so pack it before the next
// lock().
flmReqEntry entries[4];

// Fills count entries with consecutive third ids: lock(kFirst, 9, flmX, 0, 7, 3) names {7, 3, 9},
// {7, 3, 10} and {7, 3, 11}. The count must not exceed the four places of entries.
flmProtLockArg lock(uint32_t tid, uint32_t container, uint32_t mode, uint32_t wait = 0,
                    uint32_t fd = 7, uint32_t count = 1) {
    for (uint32_t i = 0; i < count; ++i) {
        entries[i] = flmReqEntry{};
        entries[i].resource.level = flmResrcDB;
        entries[i].resource.ids[0] = fd;
        entries[i].resource.ids[1] = 3;
        entries[i].resource.ids[2] = container + i;
        entries[i].mode = mode;
    }
    flmProtLockArg a{};
    a.request = 1;
    a.tranId = tid;
    a.userId = 100;
    a.waitTime = wait;
    a.count = count;
    a.entries = entries;
    return a;
}

// Shared like entries: the word is read when the record is packed, so a record must be packed
// before end() is called with another value.
uint32_t endWords[2];
// Serves several requests besides the end of a transaction: the word is a tid or, for a release by
// user, a user id, and kind and mode fill head[1] and head[2] as the request needs.
flmProtEndTransArg end(uint32_t tid, uint32_t kind = 1, uint32_t mode = 0) {
    endWords[0] = tid;
    flmProtEndTransArg a{};
    a.head[0] = 1;
    a.head[1] = kind;
    a.head[2] = mode;
    a.head[3] = 1;
    a.count = 1;
    a.words = endWords;
    return a;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s directory\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    bool ok = true;
    // The write stands before && ok, so the remaining seeds are still written after one fails, and
    // the failure is kept for the exit status.
    auto put = [&](const char *name, const Script &s) { ok = s.write(dir + "/" + name) && ok; };

    put("hello", Script(1).frame(0, fnmDizMsgLsInitConn, &hello));

    {
        flmProtBeginTransArg b = begin(7);
        flmProtLockArg x = lock(kFirst, 9, flmX, 0, 7, 3);
        flmProtLockArg u = lock(kFirst, 9, flmX, 0, 7, 3);
        flmProtEndTransArg e = end(kFirst);
        Script s(1);
        s.frame(0, fnmDizMsgLsInitConn, &hello).frame(0, fnmDizMsgLsBeginTrans, &b);
        s.frame(0, fnmDizMsgLsLock2, &x);
        flmProtLockArg one = lock(kFirst, 20, flmS);
        s.frame(0, fnmDizMsgLsLock1, &one);
        s.frame(0, fnmDizMsgLsUnlock2, &u);
        flmProtEndTransArg d = end(kFirst, 1, flmS);
        s.frame(0, fnmDizMsgLsDowngrade, &d);
        s.frame(0, fnmDizMsgLsEndTrans, &e);
        put("one_transaction", s);
    }
    {
        // The second waits for the first's lock; the first's release grants it.
        flmProtBeginTransArg b = begin(7);
        Script s(2);
        // Connection 0 begins first so that kFirst is meant to be its transaction and kSecond that
        // of connection 1.
        s.frame(0, fnmDizMsgLsBeginTrans, &b).frame(1, fnmDizMsgLsBeginTrans, &b);
        flmProtLockArg x = lock(kFirst, 9, flmX);
        // A drain takes only what has already arrived and does not wait for the reply.
        s.frame(0, fnmDizMsgLsLock2, &x).drain(0);
        flmProtLockArg wait = lock(kSecond, 9, flmS, flmWaitForever);
        s.frame(1, fnmDizMsgLsLock2, &wait);
        flmProtLockArg limited = lock(kSecond, 10, flmS, 3);
        s.frame(1, fnmDizMsgLsProbe, &limited);
        flmProtEndTransArg e1 = end(kFirst), e2 = end(kSecond);
        s.frame(0, fnmDizMsgLsEndTrans, &e1).drain(1).frame(1, fnmDizMsgLsEndTrans, &e2);
        put("two_clients_wait", s);
    }
    {
        // Transactions of two federations; each names the other's.
        flmProtBeginTransArg b7 = begin(7), b8 = begin(8);
        Script s(2);
        s.frame(0, fnmDizMsgLsBeginTrans, &b7).frame(1, fnmDizMsgLsBeginTrans, &b8);
        flmProtLockArg x = lock(kFirst, 9, flmX);
        s.frame(0, fnmDizMsgLsLock2, &x);
        flmProtEndTransArg cross = end(kFirst);
        s.frame(1, fnmDizMsgLsEndTrans, &cross);
        // kSecond was begun for fd 8 but the resource is under fd 7, so the tid and the resource
        // disagree about the federation.
        flmProtLockArg theirs = lock(kSecond, 9, flmX, 0, 7);
        s.frame(1, fnmDizMsgLsLock2, &theirs);
        put("two_federations", s);
    }
    {
        flmProtBeginTransArg b = begin(7, 0);
        Script s(1);
        s.frame(0, fnmDizMsgLsBeginTrans, &b);
        flmProtLockArg r = lock(0x0001FFFFu, 30, flmX);
        r.request = 0;
        // Reserved twice but released once below, so that the release by user id can still have
        // something to release.
        s.frame(0, fnmDizMsgLsReserve2, &r).frame(0, fnmDizMsgLsReserve2, &r);
        flmRsvOwnersArg owners{};
        // No lock() has run since r was made, so entries[0] still holds the reserved resource.
        owners.resource = entries[0].resource;
        owners.wanted = 100;
        s.frame(0, fnmDizMsgLsGetRsvOwners, &owners);
        s.frame(0, fnmDizMsgLsRelease2, &r);
        // The word is the user id 100 that lock() wrote into r, not a tid.
        flmProtEndTransArg byUser = end(100);
        s.frame(0, fnmDizMsgLsReleaseByUserId, &byUser);
        put("reservations", s);
    }
    {
        // Every query of the server, on a transaction.
        flmProtBeginTransArg b = begin(7);
        Script s(1);
        s.frame(0, fnmDizMsgLsBeginTrans, &b);
        flmProtLockArg x = lock(kFirst, 40, flmC);
        s.frame(0, fnmDizMsgLsLock2, &x);
        flmLockStatArg stat = {{0, 0, 0, 0, 0}};
        s.frame(0, fnmDizMsgLsGetLockStat2, &stat).frame(0, fnmDizMsgLsGetWaiters2, &stat);
        flmRsrcOwnersArg owner = {kFirst};
        s.frame(0, fnmDizMsgLsGetRsrcOwners2, &owner).frame(0, fnmDizMsgLsGetTransInfo2, &owner);
        s.frame(0, fnmDizMsgLsProbeTrans, &owner);
        flmProtBeginTransArg ro = begin(7);
        s.frame(0, fnmDizMsgLsGetReadOnlyTransInfo, &ro).frame(0, fnmDizMsgLsGetTransId, &ro);
        s.frame(0, fnmDizMsgLsRegisterFd, &ro).frame(0, fnmDizMsgLsNoRecoverFd, &ro);
        flm_sys_time_arg t = {0};
        s.frame(0, fnmDizMsgLsServerId, &t).frame(0, fnmDizMsgLsSysTime, &t);
        // The 5000 travels in head[1], the place end() otherwise uses for kind.
        flmProtEndTransArg clock = end(kFirst, 5000);
        s.frame(0, fnmDizMsgLsGetLSTime, &clock).frame(0, fnmDizMsgLsSetLSTime, &clock);
        flmProtTmStmpArg stamp{};
        // Still the resource of x, container 40; a lock() added above would change this, the
        // version query and the unlock of x.
        stamp.resource = entries[0].resource;
        s.frame(0, fnmDizMsgLsGetOCStat, &stamp);
        s.frame(0, fnmDizMsgLsUnlockOC, &x);
        flmGetVersionListRequest versions{};
        versions.resource = entries[0].resource;
        s.frame(0, fnmDizMsgLsGetVersionList, &versions);
        put("queries", s);
    }
    {
        // A frame that comes in pieces on one connection while another is
        // served.
        std::string framed = Script::packed(fnmDizMsgLsInitConn, &hello);
        Script s(2);
        // Raw steps are used because a frame step sends header and body in one go. The pieces are
        // bytes 0 to 9, 10 to 34 and the rest; substr throws if the frame is shorter than 35
        // bytes.
        s.raw(0, framed.substr(0, 10)).frame(1, fnmDizMsgLsInitConn, &hello);
        s.raw(0, framed.substr(10, 25)).frame(1, fnmDizMsgLsInitConn, &hello);
        s.raw(0, framed.substr(35)).drain(0);
        put("partial_frame", s);
    }
    {
        // Types no server serves, then a request on the same connection.
        Script s(1);
        s.odd(0, 6, "abcd");  // type 256
        // Entry 7 is type 0xFFFFFFFF, here with a 40-byte body, and entry 2 is type 121 with an
        // empty one.
        s.odd(0, 7, std::string(40, 'x')).odd(0, 2, "");
        s.frame(0, fnmDizMsgLsInitConn, &hello);
        put("unknown_types", s);
    }
    {
        flmResyncDBArg start = {{7, 3, 1, 0}}, stop = {{7, 3, 1, 1}};
        Script s(2);
        // The other connection sends its request between the two resync messages, which differ
        // only in their last word.
        s.frame(0, fnmDizMsgLsResyncDB, &start).frame(1, fnmDizMsgLsInitConn, &hello);
        s.frame(0, fnmDizMsgLsResyncDB, &stop);
        put("resync", s);
    }
    {
        flmProtBeginTransArg b = begin(7);
        flmProt_kill_ls_arg soft = {0}, force = {0xFFFFFFFFu};
        Script s(2);
        // The begin goes first so that connection 1 has a transaction when the kill requests come;
        // its last request follows both of them.
        s.frame(1, fnmDizMsgLsBeginTrans, &b).frame(0, fnmDizMsgLsKillLS, &soft);
        s.frame(0, fnmDizMsgLsKillLS, &force).frame(1, fnmDizMsgLsInitConn, &hello);
        put("kill", s);
    }
    {
        // A client that asks and never reads.
        flm_sys_time_arg t = {0};
        Script s(1);
        // No drain step comes between, so replies pile up in the connection's buffers until play()
        // reads it to its end after the script.
        for (int i = 0; i < 200; ++i) s.frame(0, fnmDizMsgLsServerId, &t);
        put("never_reads", s);
    }
    return ok ? 0 : 1;
}
