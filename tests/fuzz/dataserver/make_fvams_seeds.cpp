// Writes the seed scripts of the data server's network fuzz target (see
// frame_script.h for the script form) into a directory: requests packed by
// the message codec of this build, as the kernel's client sends them, on
// paths under the served root the target puts in place of the placeholder.
#include <fcntl.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "fvams_script.h"
#include "messaging/fnm_frame.h"
#include "script_writer.h"
#include "storage/format/fvp_viewtable.h"

namespace {

using fvamsfuzz::kPlaceholder;

// Builds three request scripts and writes them as "files", "names" and "replicas" into the
// directory given. Each block fills request records that point into local strings, and frame packs
// a record at once and adds it to the script as a step on a numbered connection. In every script a
// connection sends its connect request before anything else, and later requests lean on what
// earlier ones left, so the order of steps matters. Failures gather in ok, which decides the exit
// status.
class Script : public fuzzscript::ScriptWriter<Script> {
public:
    using ScriptWriter::ScriptWriter;

    Script &frame(int conn, fnmDizMsgType type, void *record) {
        const std::string frame = packed(type, record);
        const unsigned index = fvamsfuzz::indexOf(uint32_t(type));
        // A request type must be in kTypes before a seed can use it. A body of 4095 bytes still
        // passes; the subtraction is unsigned, so a frame shorter than its header wraps to a huge
        // number and is refused too.
        if (frame.empty() || index == fvamsfuzz::kTypeCount ||
            frame.size() - fnmFrameHeaderSize > 4095)
            return fail(int(type));
        // The step leaves out the header: the index stands for the type, and only the body
        // follows.
        return step(conn, index, frame.substr(fnmFrameHeaderSize));
    }
};

// under("a.fv") gives "/tmp/fvamsfuzz-@@@@@@/root/a.fv". As the directory put in its place is as
// long, string lengths already packed stay right.
std::string under(const char *name) { return std::string(kPlaceholder) + "/root/" + name; }

// The record is returned by value, and its strings are literals, so the copy stays valid. The
// casts only satisfy the field type: nothing may write through these pointers.
fnmDizConnectRequest hello() {
    fnmDizConnectRequest r;
    memset(&r, 0, sizeof r);
    r.lowVersion = r.highVersion = 3;
    r.rpcTimeout = 10;
    r.client.host = const_cast<char *>("fuzzhost");
    r.client.user = const_cast<char *>("fuzz");
    r.client.pid = 4242;
    r.client.arch = 23;
    return r;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: make_fvams_seeds DIRECTORY\n");
        return 2;
    }
    const std::string dir = argv[1];
    bool ok = true;
    fnmDizConnectRequest connect = hello();

    // Files: made, written one way and answered, read, measured, cut, closed.
    {
        std::string path = under("a.fv");
        fnmDizOpenRequest open;
        memset(&open, 0, sizeof open);
        // The record borrows the string's buffer, so path must stay alive and unchanged until
        // frame has packed it.
        open.path = &path[0];
        open.flags = O_RDWR | O_CREAT;
        open.mode = 0644;
        fnmDizWriteRequest write;
        memset(&write, 0, sizeof write);
        // No reply is read while a seed is written, so 1 is a fixed guess at the handle the open
        // will return.
        write.handle = 1;
        write.data.length = 5;
        write.data.data = const_cast<char *>("bytes");
        fnmDizHandleRequest handle;
        memset(&handle, 0, sizeof handle);
        handle.handle = 1;
        fnmDizReadRequest read;
        memset(&read, 0, sizeof read);
        read.handle = 1;
        read.count = 5;
        fnmDizTruncateRequest truncate;
        memset(&truncate, 0, sizeof truncate);
        truncate.handle = 1;
        // The write puts 5 bytes in the file, so a length of 2 really cuts it.
        truncate.lengthLow = 2;
        // The argument matches the number of connections the script uses: 1 here, 2 and 3 in the
        // blocks below.
        Script s(1);
        s.frame(0, fnmDizMsgConnect, &connect).drain(0);
        s.frame(0, fnmDizMsgOpenNoView, &open).drain(0);
        // The write has no drain of its own; the next one comes after the sync.
        s.frame(0, fnmDizMsgWriteNoView, &write);
        s.frame(0, fnmDizMsgSyncNoView, &handle).drain(0);
        s.frame(0, fnmDizMsgReadNoView, &read).drain(0);
        s.frame(0, fnmDizMsgGetSizeNoView, &handle).drain(0);
        s.frame(0, fnmDizMsgTruncateNoView, &truncate).drain(0);
        s.frame(0, fnmDizMsgCloseNoView, &handle).drain(0);
        // The write stands before ok, so this script is written even when an earlier one failed,
        // and the earlier failure is still kept.
        ok = s.write(dir + "/files") && ok;
    }
    // Names: listed, tested, renamed, removed; and the ways out of the
    // root a client may try.
    {
        std::string root = std::string(kPlaceholder) + "/root", a = under("a.fv"),
                    b = under("b.fv"), out = under("out/new.fv"),
                    up = std::string(kPlaceholder) + "/root/../outside/victim";
        fnmDizListDirRequest list = {&root[0], {0, nullptr}};
        fnmDizExistsRequest exists = {&a[0], {0, nullptr}};
        fnmDizRenameRequest rename = {&a[0], &b[0], {0, nullptr}};
        fnmDizRemoveRequest remove;
        memset(&remove, 0, sizeof remove);
        remove.path = &b[0];
        fnmDizOpenRequest escape;
        memset(&escape, 0, sizeof escape);
        escape.path = &out[0];
        escape.flags = O_RDWR | O_CREAT;
        // This is 0755 with the set-user-ID bit added.
        escape.mode = 04755;
        fnmDizRemoveRequest victim;
        memset(&victim, 0, sizeof victim);
        victim.path = &up[0];
        Script s(2);
        s.frame(0, fnmDizMsgConnect, &connect).frame(1, fnmDizMsgConnect, &connect);
        s.frame(0, fnmDizMsgListDir, &list).drain(0);
        s.frame(1, fnmDizMsgExists, &exists).drain(1);
        // Connection 1 removes b.fv, the name this rename gives, so the rename has to come first.
        s.frame(0, fnmDizMsgRename, &rename).drain(0);
        s.frame(1, fnmDizMsgRemoveNoView, &remove).drain(1);
        s.frame(0, fnmDizMsgOpenNoView, &escape).drain(0);
        s.frame(1, fnmDizMsgRemoveNoView, &victim).drain(1);
        ok = s.write(dir + "/names") && ok;
    }
    // The view table, a resynchronisation as source and as target, a purge.
    {
        // Partition 3 is also the one named in create and get; the resynchronisation goes to
        // partition 4 of the same 7 and 9.
        fvpAPDesc image = {3, fvpAPUp, fvpSynced, fvpSynced};
        fnmDizVpViewArgRequest create;
        memset(&create, 0, sizeof create);
        fvpInitArg(&create.view);
        create.view.id.fdId = 7;
        create.view.id.dbId = 9;
        create.view.id.sequence = 1;
        create.view.id.host = const_cast<char *>("fuzzhost");
        create.view.numAPs = 1;
        create.view.aps = &image;
        create.partitionId = 3;
        create.sync = 1;
        fnmDizVpGetViewRequest get = {7, 9, 3};
        std::string source = under("a.fv"), target = under("t.fv");
        fnmDizStartResyncRequest start;
        memset(&start, 0, sizeof start);
        start.sourcePath = &source[0];
        start.targetHost = const_cast<char *>("127.0.0.1:1");
        start.targetPath = &target[0];
        start.targetPartition = 4;
        fnmDizResyncOpenRequest resync;
        memset(&resync, 0, sizeof resync);
        resync.path = &target[0];
        resync.replica = {{7, 9, 4}};
        resync.viewId = create.view.id;
        // This copies the aps pointer, not the array, so both records share image, which must
        // outlive both frames.
        resync.view = create.view;
        fnmDizWriteRequest chunk;
        memset(&chunk, 0, sizeof chunk);
        chunk.handle = 1;
        chunk.data.length = 4;
        chunk.data.data = const_cast<char *>("page");
        fnmDizResyncCloseRequest done = {1, 1, {{7, 9, 4}}};
        fnmDizPurgeProcessRequest purge;
        memset(&purge, 0, sizeof purge);
        purge.host = const_cast<char *>("fuzzhost");
        // Host and process number repeat those of hello, so the purge names the very client that
        // connected.
        purge.pid = 4242;
        Script s(3);
        for (int c = 0; c < 3; ++c) s.frame(c, fnmDizMsgConnect, &connect);
        s.frame(0, fnmDizMsgVpCreateFile, &create).drain(0);
        s.frame(0, fnmDizMsgVpGetView, &get).drain(0);
        // Left undrained until the end, so that connection 2 can play the target's part in
        // between.
        s.frame(1, fnmDizMsgStartResync, &start);
        s.frame(2, fnmDizMsgResyncOpen, &resync).drain(2);
        s.frame(2, fnmDizMsgResyncWrite, &chunk).drain(2);
        s.frame(2, fnmDizMsgResyncClose, &done).drain(2);
        s.frame(0, fnmDizMsgPurgeProcess, &purge).drain(0);
        s.drain(1).close(1);
        ok = s.write(dir + "/replicas") && ok;
    }
    return ok ? 0 : 1;
}
