// The NFS version 3 client: MOUNT version 3 and NFS version 3 over UDP.
#include "fileaccess/fnm_nfs3.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <string.h>
#include <sys/time.h>

#include "fileaccess/fnm_rpc.h"
#include "mount3.h"
#include "nfs3_prot.h"
#include "platform/fos.h"
#include "platform/fst.h"

namespace {

// Reads, writes, creates, renames, removes and lists files directly on a remote server. A name
// operation splits its path, mounts the directory for a handle, builds an RPC client, makes its
// call and releases both again. An open file or listing instead keeps one handle and one client
// until it is closed. Failures of the shared helpers go into the session, and the file object then
// takes them over as its own last error. Every reply is zeroed before its call and released with
// xdr_free afterwards, so whatever must outlive it is copied out first. The hook below is shared
// by all exclusive creates.
fnmNfs3CreateHook beforeCreateHook = nullptr;

// ---- Handles ------------------------------------------------------------------

// Copies length bytes into an empty handle; ENOMEM (session) when the copy
// cannot be allocated.
bool copy_handle(fnmNfs3Handle &handle, u_int length, const char *bytes) {
    // The handle is emptied before anything can fail, so after a false return there is nothing to
    // free. A length of 0 succeeds with null bytes and no allocation; a length above the maximum
    // is refused before memory is requested.
    handle.length = 0;
    handle.bytes = nullptr;
    if (length == 0) return true;
    if (length > fnmNfs3MaxHandleSize) {
        fnmSetLastErrorNFS(NFS3ERR_BADHANDLE);
        return false;
    }
    handle.bytes = (unsigned char *)fosMalloc(length);
    if (handle.bytes == nullptr) {
        fnmSetLastErrorErrno(ENOMEM);
        return false;
    }
    memcpy(handle.bytes, bytes, length);
    handle.length = length;
    return true;
}

// Leaves the handle empty, so a second call on it does nothing. Several failure paths below depend
// on this and free handles that were never filled.
void free_handle_data(fnmNfs3Handle &handle) {
    if (handle.bytes != nullptr) fosFree(handle.bytes);
    handle.bytes = nullptr;
    handle.length = 0;
}

// Borrows the bytes instead of copying them. The handle must therefore stay allocated until the
// call is over, and arguments built from it must not go through xdr_free, which would release
// memory the handle still owns.
nfs_fh3 wireHandle(const fnmNfs3Handle &handle) {
    nfs_fh3 fh;
    fh.data.data_len = handle.length;
    fh.data.data_val = (char *)handle.bytes;
    return fh;
}

// Splits the value into the two 32-bit halves the protocol carries: 0x100000005, which is 4 GiB
// plus 5, becomes high 1 and low 5.
our64bitint wire64(uint64_t value) {
    our64bitint v = {(uint32_t)(value >> 32), (uint32_t)value};
    return v;
}

// ---- Paths, mounts and clients -------------------------------------------------------

// MNT of a directory into handle (owned). Records failures in the session.
bool fnmNfs3GetDirH(const char *host, const char *directory, fnmNfs3Handle &handle) {
    // Emptied first, because callers free this handle even when the mount fails.
    handle.length = 0;
    handle.bytes = nullptr;
    if (directory == nullptr) {
        fnmSetLastErrorErrno(ENOTDIR);
        return false;
    }
    CLIENT *client = fnmRpcClientSetUp(host, fnmMountProgram, fnmMountVersion3);
    if (client == nullptr) return false;
    mountres3 reply;
    // The zeroed reply serves two purposes: the status is defined even when no answer arrives, and
    // xdr_free finds null pointers instead of stack garbage.
    memset(&reply, 0, sizeof reply);
    dirpath3 argument = const_cast<char *>(directory);
    enum clnt_stat call = mountproc3_mnt_3(&argument, &reply, client);
    bool ok = false;
    if (call != RPC_SUCCESS || reply.fhs_status != MNT3_OK) {
        // Must run while the client still exists, since the details of an RPC failure are taken
        // from it.
        fnmNfsRecordCallError(client, call, (int)reply.fhs_status);
    } else {
        const fhandle3 &fh = reply.mountres3_u.mountinfo.fhandle;
        // The handle bytes belong to the reply and disappear in the xdr_free below, so they are
        // duplicated here.
        ok = copy_handle(handle, fh.fhandle3_len, fh.fhandle3_val);
    }
    xdr_free((xdrproc_t)xdr_mountres3, (char *)&reply);
    fnmRpcClientDestroy(client);
    return ok;
}

// Splits the path and mounts its directory part; name must have room for fnmPathNameSize
// characters. On true the caller owns dirHandle and must free it. On false dirHandle is empty,
// whichever of the two steps failed.
bool fnmNfs3GetFile(const char *host, const char *path, fnmNfs3Handle &dirHandle, char *name) {
    char directory[fnmPathNameSize];
    dirHandle.length = 0;
    dirHandle.bytes = nullptr;
    if (!fnmNfsSplitPath(path, directory, name)) return false;
    return fnmNfs3GetDirH(host, directory, dirHandle);
}

CLIENT *getClient(const char *host) {
    return fnmRpcClientSetUp(host, fnmNfsProgram, fnmNfsVersion3);
}

// GETATTR of a handle; false with the failure in the session.
bool getAttributes(CLIENT *client, const fnmNfs3Handle &handle, fattr3 &attributes) {
    GETATTR3args arguments;
    arguments.object = wireHandle(handle);
    GETATTR3res reply;
    memset(&reply, 0, sizeof reply);
    enum clnt_stat call = nfsproc3_getattr_3(&arguments, &reply, client);
    bool ok = call == RPC_SUCCESS && reply.status == NFS3_OK;
    // A plain structure copy is enough because fattr3 holds no pointers, so the result stays valid
    // after the reply is released.
    if (ok) attributes = reply.GETATTR3res_u.resok.obj_attributes;
    else fnmNfsRecordCallError(client, call, (int)reply.status);
    xdr_free((xdrproc_t)xdr_GETATTR3res, (char *)&reply);
    return ok;
}

// LOOKUP of a name in a directory; the handle (owned) and, when asked, the
// object's type. False with the failure in the session; status gets the
// reply's NFS status (0 for an RPC failure).
bool do_lookup(CLIENT *client, const fnmNfs3Handle &directory, const char *name,
               fnmNfs3Handle &object, ftype3 *type, nfsstat3 *status) {
    // Set before the call so that each failure path hands back an empty object, which the caller
    // may free or ignore.
    object.length = 0;
    object.bytes = nullptr;
    LOOKUP3args arguments;
    arguments.what.dir = wireHandle(directory);
    arguments.what.name = const_cast<char *>(name);
    LOOKUP3res reply;
    memset(&reply, 0, sizeof reply);
    enum clnt_stat call = nfsproc3_lookup_3(&arguments, &reply, client);
    // A false result together with NFS3_OK means that the server gave no verdict on the name: the
    // RPC failed, the handle could not be copied, or the later GETATTR failed. fnmNfs3Exists
    // relies on this to tell absent from unknown.
    if (status) *status = call == RPC_SUCCESS ? reply.status : NFS3_OK;
    bool ok = false;
    if (call != RPC_SUCCESS || reply.status != NFS3_OK) {
        fnmNfsRecordCallError(client, call, (int)reply.status);
    } else {
        const LOOKUP3resok &resok = reply.LOOKUP3res_u.resok;
        ok = copy_handle(object, resok.object.data.data_len, resok.object.data.data_val);
        if (ok && type != nullptr) {
            if (resok.obj_attributes.attributes_follow) {
                *type = resok.obj_attributes.post_op_attr_u.attributes.type;
            } else {
                // The server may leave the attributes out; ask for them.
                fattr3 attributes;
                // This second call can fail although the lookup succeeded. The handle copied above
                // is then given back, so false never leaves the caller owning one.
                ok = getAttributes(client, object, attributes);
                if (ok) *type = attributes.type;
                else free_handle_data(object);
            }
        }
    }
    xdr_free((xdrproc_t)xdr_LOOKUP3res, (char *)&reply);
    return ok;
}

}  // namespace

// ---- Files ------------------------------------------------------------------------

fnmFileNfs3::fnmFileNfs3() : client_(nullptr) {
    handle_.length = 0;
    handle_.bytes = nullptr;
}

fnmFileNfs3::~fnmFileNfs3() {
    // Either member alone is reason enough to close. Inside a destructor the call reaches this
    // class's own close().
    if (client_ != nullptr || handle_.bytes != nullptr) close();
}

// Frees the handle but only forgets the client pointer; destroying the client is the work of
// close().
void fnmFileNfs3::clear() {
    fnmFileBase::clear();
    free_handle_data(handle_);
    client_ = nullptr;
}

int fnmFileNfs3::isReplicated() { return 0; }

// Judges by the client alone, which open() sets only once it also has the file's handle.
bool fnmFileNfs3::isOpen() {
    if (client_ != nullptr) return true;
    setLastError(fnmErrorTypeErrno, EBADF, nullptr);
    return false;
}

// Resolves the directory, then creates or looks up the name in it, and stores handle and client in
// the object only when that has succeeded. An exclusive create first runs a separate existence
// test with a mount and client of its own, so the directory is mounted twice.
int fnmFileNfs3::open(const char *host, const char *path, int flags, unsigned mode) {
    clear();
    bool exclusive = (flags & O_CREAT) && (flags & O_EXCL);
    if (exclusive) {
        if (!fnmNfsExclusiveMayCreate(*this, fnmNfs3Exists(host, path))) return -1;
        // Runs after the existence test has passed and before the directory is mounted for the
        // create. A file that appears under the name meanwhile is met by the GUARDED create below,
        // which reports EEXIST.
        if (beforeCreateHook != nullptr) beforeCreateHook(host, path);
    }
    fnmNfs3Handle directory;
    char name[fnmPathNameSize];
    CLIENT *client = nullptr;
    // The order matters: no client is built if the mount fails, and client then stays null for the
    // cleanup below. The directory handle is set in either case, so it can be freed without a
    // test.
    bool ok = fnmNfs3GetFile(host, path, directory, name) && (client = getClient(host));
    fnmNfs3Handle object = {0, nullptr};
    if (ok && (flags & O_CREAT)) {
        CREATE3args arguments;
        memset(&arguments, 0, sizeof arguments);
        arguments.where.dir = wireHandle(directory);
        arguments.where.name = name;
        // Guarded for an exclusive create, so that a file another client
        // made since the existence test is refused rather than emptied.
        arguments.how.mode = exclusive ? GUARDED : UNCHECKED;
        // UNCHECKED and GUARDED both carry their initial attributes in this union member; only the
        // protocol's EXCLUSIVE mode, not used here, would put a verifier in its place.
        sattr3 &attributes = arguments.how.createhow3_u.obj_attributes;
        struct timeval now;
        gettimeofday(&now, nullptr);
        attributes.mode.set_it = TRUE;
        attributes.mode.set_mode3_u.mode = mode;
        attributes.uid.set_it = TRUE;
        attributes.uid.set_uid3_u.uid = fnmGetEUid();
        attributes.gid.set_it = TRUE;
        attributes.gid.set_gid3_u.gid = fnmGetEGid();
        attributes.size.set_it = TRUE;
        attributes.size.set_size3_u.size = wire64(0);
        attributes.atime.set_it = SET_TO_CLIENT_TIME;
        attributes.atime.set_atime_u.atime.seconds = (u_int)now.tv_sec;
        // Microseconds become nanoseconds. The largest value, 999999, gives 999999000, which fits
        // in 32 bits.
        attributes.atime.set_atime_u.atime.nseconds = (u_int)now.tv_usec * 1000u;
        attributes.mtime.set_it = SET_TO_CLIENT_TIME;
        attributes.mtime.set_mtime_u.mtime = attributes.atime.set_atime_u.atime;
        CREATE3res reply;
        memset(&reply, 0, sizeof reply);
        enum clnt_stat call = nfsproc3_create_3(&arguments, &reply, client);
        // Tested before the general failure case so that the caller sees the plain errno EEXIST,
        // not an NFS status.
        if (call == RPC_SUCCESS && reply.status == NFS3ERR_EXIST && exclusive) {
            fnmSetLastErrorErrno(EEXIST);
            ok = false;
        } else if (call != RPC_SUCCESS || reply.status != NFS3_OK) {
            fnmNfsRecordCallError(client, call, (int)reply.status);
            ok = false;
        } else if (reply.CREATE3res_u.resok.obj.handle_follows) {
            const nfs_fh3 &fh = reply.CREATE3res_u.resok.obj.post_op_fh3_u.handle;
            ok = copy_handle(object, fh.data.data_len, fh.data.data_val);
        } else {
            // A server may create without returning the handle.
            ok = do_lookup(client, directory, name, object, nullptr, nullptr);
        }
        xdr_free((xdrproc_t)xdr_CREATE3res, (char *)&reply);
    } else if (ok) {
        ok = do_lookup(client, directory, name, object, nullptr, nullptr);
    }
    // From here on only the object's handle is needed, so the directory's is released for success
    // and failure alike.
    free_handle_data(directory);
    if (!ok) {
        // The helpers above recorded their failure in the session only; this makes it the file's
        // last error as well.
        fnmNfsFileTakesSessionError(*this);
        fnmRpcClientDestroy(client);
        return -1;
    }
    // Ownership of the bytes passes to the member, so object must not be freed. Both members have
    // to be set before truncate() below, which refuses to work on a file that is not open.
    handle_ = object;
    client_ = client;
    // A file from an exclusive create was just made with size 0, so it needs no second call to
    // empty it.
    if ((flags & O_TRUNC) && !exclusive) {
        fnmFileOffset zero = {0, 0};
        if (truncate(zero) != 0) {
            // Undoes the open without touching the last error, which truncate() has already set.
            fnmRpcClientDestroy(client_);
            free_handle_data(handle_);
            client_ = nullptr;
            return -1;
        }
    }
    return 0;
}

int fnmFileNfs3::close() {
    fnmRpcClientDestroy(client_);
    free_handle_data(handle_);
    client_ = nullptr;
    return 0;
}

// Loops until length bytes have arrived or the server reports end of file, so a short reply is not
// taken for the end. Were the maximum 8192, a read of 10000 would ask for 8192 and then 1808. A
// failure in a later piece returns -1 even though earlier pieces are already in the buffer. A
// length of 0 returns 0 without a call.
int fnmFileNfs3::read(const fnmFileOffset &offset, char *buffer, unsigned length) {
    if (!isOpen()) return -1;
    uint64_t start = fnmFileOffsetValue(offset);
    unsigned done = 0;
    while (done < length) {
        unsigned remaining = length - done;
        unsigned ask = remaining < fnmNfs3MaxData() ? remaining : fnmNfs3MaxData();
        READ3args arguments;
        arguments.file = wireHandle(handle_);
        arguments.offset = wire64(start + done);
        arguments.count = ask;
        READ3res reply;
        memset(&reply, 0, sizeof reply);
        enum clnt_stat call = nfsproc3_read_3(&arguments, &reply, client_);
        if (call != RPC_SUCCESS || reply.status != NFS3_OK) {
            setLastError(fnmNfsCallError(client_, call, (int)reply.status));
            xdr_free((xdrproc_t)xdr_READ3res, (char *)&reply);
            return -1;
        }
        const READ3resok &resok = reply.READ3res_u.resok;
        unsigned got = resok.data.data_len;
        // The server chooses the reply's length; the cap keeps the copy inside the caller's
        // buffer.
        if (got > remaining) got = remaining;
        if (got > 0) memcpy(buffer + done, resok.data.data_val, got);
        // Saved now because the reply is released before the flag is tested.
        bool eof = resok.eof;
        xdr_free((xdrproc_t)xdr_READ3res, (char *)&reply);
        done += got;
        if (eof) break;
        if (got == 0) {
            // Neither data nor end of file: asking again would loop for ever.
            setLastError(fnmErrorTypeErrno, EIO, nullptr);
            return -1;
        }
    }
    return (int)done;
}

// Sends pieces of at most the maximum size and moves on by what the server says it took, so a
// partly accepted piece is continued from its first unwritten byte. On failure the result is -1,
// and earlier pieces remain written in the file.
int fnmFileNfs3::write(const fnmFileOffset &offset, const char *buffer, unsigned length) {
    if (!isOpen()) return -1;
    uint64_t start = fnmFileOffsetValue(offset);
    unsigned done = 0;
    while (done < length) {
        unsigned remaining = length - done;
        unsigned piece = remaining < fnmNfs3MaxData() ? remaining : fnmNfs3MaxData();
        WRITE3args arguments;
        arguments.file = wireHandle(handle_);
        arguments.offset = wire64(start + done);
        arguments.count = piece;
        // The server must have the data on stable storage before it replies, which is why sync()
        // has nothing to do.
        arguments.stable = DATA_SYNC;
        arguments.data.data_len = piece;
        arguments.data.data_val = const_cast<char *>(buffer + done);
        WRITE3res reply;
        memset(&reply, 0, sizeof reply);
        enum clnt_stat call = nfsproc3_write_3(&arguments, &reply, client_);
        if (call != RPC_SUCCESS || reply.status != NFS3_OK) {
            fnmError error = fnmNfsCallError(client_, call, (int)reply.status);
            setWriteError(error);
            xdr_free((xdrproc_t)xdr_WRITE3res, (char *)&reply);
            return -1;
        }
        unsigned written = reply.WRITE3res_u.resok.count;
        xdr_free((xdrproc_t)xdr_WRITE3res, (char *)&reply);
        if (written == 0) {
            // No progress: asking again would loop for ever.
            setWriteError(fnmErrorTypeErrno, EIO, nullptr);
            return -1;
        }
        // Keeps done from passing length if the reply claims more than was sent; otherwise
        // remaining would wrap around to a huge unsigned value.
        if (written > piece) written = piece;
        done += written;
    }
    return (int)done;
}

// Each write() has already asked for DATA_SYNC, so no data is waiting for a COMMIT.
int fnmFileNfs3::sync() { return 0; }

int fnmFileNfs3::getSize(fnmFileOffset &size) {
    if (!isOpen()) return -1;
    fattr3 attributes;
    if (!getAttributes(client_, handle_, attributes)) {
        // getAttributes() reports to the session only, so the failure is copied to the file here.
        fnmNfsFileTakesSessionError(*this);
        return -1;
    }
    size.high = attributes.size.high;
    size.low = attributes.size.low;
    return 0;
}

int fnmFileNfs3::getMode(unsigned &mode) {
    if (!isOpen()) return -1;
    fattr3 attributes;
    if (!getAttributes(client_, handle_, attributes)) {
        fnmNfsFileTakesSessionError(*this);
        return -1;
    }
    mode = attributes.mode;
    return 0;
}

// Sets the size through SETATTR and marks every other attribute as unchanged. A size beyond the
// current end extends the file.
int fnmFileNfs3::truncate(const fnmFileOffset &size) {
    if (!isOpen()) return -1;
    SETATTR3args arguments;
    memset(&arguments, 0, sizeof arguments);
    arguments.object = wireHandle(handle_);
    arguments.new_attributes.mode.set_it = FALSE;
    arguments.new_attributes.uid.set_it = FALSE;
    arguments.new_attributes.gid.set_it = FALSE;
    arguments.new_attributes.size.set_it = TRUE;
    arguments.new_attributes.size.set_size3_u.size.high = size.high;
    arguments.new_attributes.size.set_size3_u.size.low = size.low;
    arguments.new_attributes.atime.set_it = DONT_CHANGE;
    arguments.new_attributes.mtime.set_it = DONT_CHANGE;
    // Without the guard the server does not compare the file's change time first, so the new size
    // applies even if another client has just modified the file.
    arguments.guard.check = FALSE;
    SETATTR3res reply;
    memset(&reply, 0, sizeof reply);
    enum clnt_stat call = nfsproc3_setattr_3(&arguments, &reply, client_);
    int result = -1;
    if (call != RPC_SUCCESS || reply.status != NFS3_OK)
        setLastError(fnmNfsCallError(client_, call, (int)reply.status));
    else result = 0;
    xdr_free((xdrproc_t)xdr_SETATTR3res, (char *)&reply);
    return result;
}

// ---- Name operations -------------------------------------------------------------------

extern "C" int fnmNfs3Exists(const char *host, const char *path) {
    fnmNfs3Handle directory;
    char name[fnmPathNameSize];
    char directoryPath[fnmPathNameSize];
    // Split and mount are separate steps here, unlike in fnmNfs3GetFile, so that a malformed path
    // gives unknown and only a failed mount is examined for a missing directory.
    if (!fnmNfsSplitPath(path, directoryPath, name)) return fnmExistsUnknown;
    // MOUNT and NFS both use status 2 for a missing entry, so the NFS constant also matches the
    // mount's answer. A missing directory means the file is absent too; other mount failures leave
    // the question open.
    if (!fnmNfs3GetDirH(host, directoryPath, directory))
        return fnmNfsLastErrorIsStatus(NFS3ERR_NOENT) ? fnmExistsAbsent : fnmExistsUnknown;
    CLIENT *client = getClient(host);
    if (client == nullptr) {
        free_handle_data(directory);
        return fnmExistsUnknown;
    }
    fnmNfs3Handle object;
    ftype3 type = NF3REG;
    nfsstat3 status = NFS3_OK;
    int result = fnmExistsUnknown;
    // LOOKUP does not follow symbolic links, so a link is reported as other, whatever it points
    // to.
    if (do_lookup(client, directory, name, object, &type, &status)) {
        result = type == NF3DIR ? fnmExistsDirectory
                                : (type == NF3REG ? fnmExistsFile : fnmExistsOther);
        free_handle_data(object);
    } else if (status == NFS3ERR_NOENT || status == NFS3ERR_NOTDIR) {
        result = fnmExistsAbsent;
    }
    free_handle_data(directory);
    fnmRpcClientDestroy(client);
    return result;
}

// The variable arguments are never read; tableRemove passes none.
extern "C" int fnmNfs3Remove(const char *host, const char *path, ...) {
    fnmNfs3Handle directory;
    char name[fnmPathNameSize];
    if (!fnmNfs3GetFile(host, path, directory, name)) return -1;
    CLIENT *client = getClient(host);
    if (client == nullptr) {
        free_handle_data(directory);
        return -1;
    }
    REMOVE3args arguments;
    arguments.object.dir = wireHandle(directory);
    arguments.object.name = name;
    REMOVE3res reply;
    memset(&reply, 0, sizeof reply);
    enum clnt_stat call = nfsproc3_remove_3(&arguments, &reply, client);
    int result = 0;
    if (call != RPC_SUCCESS || reply.status != NFS3_OK) {
        fnmNfsRecordCallError(client, call, (int)reply.status);
        result = -1;
    }
    xdr_free((xdrproc_t)xdr_REMOVE3res, (char *)&reply);
    free_handle_data(directory);
    fnmRpcClientDestroy(client);
    return result;
}

extern "C" int fnmNfs3Rename(const char *host, const char *from, const char *to) {
    if (from != nullptr && to != nullptr && strcmp(from, to) == 0) return 0;
    // Both start empty because the chain below stops at its first failure: if the source directory
    // cannot be mounted, toDir is never touched and is still freed at the end.
    fnmNfs3Handle fromDir = {0, nullptr}, toDir = {0, nullptr};
    char fromName[fnmPathNameSize], toName[fnmPathNameSize];
    int result = -1;
    CLIENT *client = nullptr;
    // Each path gets its own mount, even when both lie in the same directory. The client is built
    // last, once both handles are there.
    if (fnmNfs3GetFile(host, from, fromDir, fromName) && fnmNfs3GetFile(host, to, toDir, toName) &&
        (client = getClient(host)) != nullptr) {
        RENAME3args arguments;
        arguments.from.dir = wireHandle(fromDir);
        arguments.from.name = fromName;
        arguments.to.dir = wireHandle(toDir);
        arguments.to.name = toName;
        RENAME3res reply;
        memset(&reply, 0, sizeof reply);
        enum clnt_stat call = nfsproc3_rename_3(&arguments, &reply, client);
        if (call != RPC_SUCCESS || reply.status != NFS3_OK)
            fnmNfsRecordCallError(client, call, (int)reply.status);
        else result = 0;
        xdr_free((xdrproc_t)xdr_RENAME3res, (char *)&reply);
    }
    free_handle_data(fromDir);
    free_handle_data(toDir);
    fnmRpcClientDestroy(client);
    return result;
}

extern "C" fnmFileBase *fnmNfs3Open(const char *host, const char *path, int flags, unsigned mode,
                                    fnmError &error) {
    return fnmNfsOpenFile<fnmFileNfs3>(host, path, flags, mode, error);
}

// ---- Directory listings --------------------------------------------------------------------

fnmNfs3ReadDir::fnmNfs3ReadDir() : client_(nullptr) {
    handle_.length = 0;
    handle_.bytes = nullptr;
    reset();
}

fnmNfs3ReadDir::~fnmNfs3ReadDir() {
    if (client_ != nullptr || handle_.bytes != nullptr) close();
}

// A new listing must start with cookie 0 and a zero verifier, as the protocol demands for the
// first READDIR.
void fnmNfs3ReadDir::reset() {
    names_.reset();
    cookie_.high = 0;
    cookie_.low = 0;
    memset(verifier_, 0, sizeof verifier_);
}

int fnmNfs3ReadDir::open(const char *host, const char *path) {
    reset();
    free_handle_data(handle_);
    if (!fnmNfs3GetDirH(host, path, handle_)) return -1;
    client_ = getClient(host);
    bool ok = client_ != nullptr;
    fattr3 attributes;
    // A successful mount does not prove that the path is a directory, so the type is checked here
    // and not left to fail in the first next().
    if (ok) ok = getAttributes(client_, handle_, attributes);
    if (ok && attributes.type != NF3DIR) {
        fnmSetLastErrorErrno(ENOTDIR);
        ok = false;
    }
    if (!ok) {
        fnmRpcClientDestroy(client_);
        client_ = nullptr;
        free_handle_data(handle_);
        return -1;
    }
    return 0;
}

// Serves names from the current batch and asks the server for another only when that is used up.
// Null means either the end or a failure; a failed call leaves its error in the session.
const char *fnmNfs3ReadDir::next() {
    if (const char *name = names_.next()) return name;
    if (!names_.more || client_ == nullptr) return nullptr;
    READDIR3args arguments;
    arguments.dir = wireHandle(handle_);
    arguments.cookie.high = cookie_.high;
    arguments.cookie.low = cookie_.low;
    memcpy(arguments.cookieverf, verifier_, sizeof verifier_);
    arguments.count = fnmNfs3ReadDirMaxBytes();
    READDIR3res reply;
    memset(&reply, 0, sizeof reply);
    enum clnt_stat call = nfsproc3_readdir_3(&arguments, &reply, client_);
    if (call != RPC_SUCCESS || reply.status != NFS3_OK) {
        fnmNfsRecordCallError(client_, call, (int)reply.status);
        xdr_free((xdrproc_t)xdr_READDIR3res, (char *)&reply);
        return nullptr;
    }
    const READDIR3resok &resok = reply.READDIR3res_u.resok;
    names_.clear();
    bool dropped = false;
    for (entry3 *e = resok.reply.entries; e != nullptr; e = e->nextentry) {
        if (!names_.add(e->name)) {
            dropped = true;
            break;
        }
        // Advanced only after the name has been stored. If entries with cookies 1, 2 and 3 arrive
        // and the third cannot be added, the cookie stays at 2 and the next READDIR starts again
        // with the third.
        cookie_.high = e->cookie.high;
        cookie_.low = e->cookie.low;
    }
    // The verifier belongs with the cookies of this reply and must go back with them, so that the
    // server can tell whether they still apply.
    memcpy(verifier_, resok.cookieverf, sizeof verifier_);
    // A dropped name counts as more to come even if the server reported the end, since the rest of
    // this reply was discarded.
    bool more = dropped || !resok.reply.eof;
    xdr_free((xdrproc_t)xdr_READDIR3res, (char *)&reply);
    return names_.first(more);
}

int fnmNfs3ReadDir::close() {
    fnmRpcClientDestroy(client_);
    client_ = nullptr;
    free_handle_data(handle_);
    return 0;
}

extern "C" fnmReadDirBase *fnmNfs3OpenDir(const char *host, const char *path) {
    return fnmNfsOpenListing(new fnmNfs3ReadDir, host, path);
}

// ---- Probe ---------------------------------------------------------------------------------

extern "C" int fnmNfs3Running(const char *host) {
    // Asks the host once with the NULL procedure and keeps the answer in the session by host name.
    // A 0 is cached like a 1, so a host that did not answer is not asked again while the entry
    // exists. Without a session or a table the probe still works but runs on every call.
    if (host == nullptr) return 0;
    fnmSessionData *session = fnmSessionDataGet();
    if (session != nullptr && session->nfs3ProbeCache == nullptr)
        session->nfs3ProbeCache = fst_init_table(fst_strcmp, fst_strhash);
    fst_table *cache = session ? session->nfs3ProbeCache : nullptr;
    void *cached = nullptr;
    if (cache != nullptr && fst_lookup(cache, (fst_key)host, &cached) && cached != nullptr)
        return *(int *)cached;

    int answer = 0;
    CLIENT *client = getClient(host);
    if (client != nullptr) {
        struct timeval timeout = {fnmNfs3ProbeTimeout, 0};
        // xdr_void takes no arguments; the cast through a plain function
        // pointer type is how its declaration meets xdrproc_t.
        xdrproc_t none = (xdrproc_t)(void (*)(void))xdr_void;
        if (clnt_call(client, NFSPROC3_NULL, none, nullptr, none, nullptr, timeout) == RPC_SUCCESS)
            answer = 1;
        fnmRpcClientDestroy(client);
    }
    if (cache != nullptr) {
        // The table keeps the pointers it is given, so the key is a copy of its own that does not
        // depend on the caller's string.
        char *key = fv_strdup(host);
        int *value = (int *)fosMalloc(sizeof(int));
        if (key != nullptr && value != nullptr) {
            *value = answer;
            // After a successful insert the table holds key and value, so this return must skip
            // the frees below. They are only for a failed insert or allocation.
            if (fst_insert(cache, (fst_key)key, value) >= 0) return answer;
        }
        if (key != nullptr) fosFree(key);
        if (value != nullptr) fosFree(value);
    }
    return answer;
}

// ---- Table ---------------------------------------------------------------------------------

namespace {
fnmFileBase *tableOpen(const char *host, const char *path, int flags, unsigned mode, unsigned,
                       fvpViewId *, fnmError &error) {
    // The copy flag is the front end's own and is removed so that only open flags reach the file
    // object.
    return fnmNfs3Open(host, path, flags & ~fnmCopyFlag, mode, error);
}
int tableRemove(const char *host, const char *path, unsigned, fvpViewId *) {
    return fnmNfs3Remove(host, path);
}
uint8_t probe(const char *host) { return (uint8_t)fnmNfs3Running(host); }
}  // namespace

// Version 3 servers commit CREATE, REMOVE and RENAME to stable storage before replying, so a
// directory has nothing left to sync.
extern "C" int fnmNfs3SyncDir(const char *, const char *) { return 0; }

// Passing null switches the hook off, as open() tests for it. The pointer is a plain global
// without locking.
extern "C" void fnmNfs3SetBeforeCreateHook(fnmNfs3CreateHook hook) { beforeCreateHook = hook; }

extern "C" void fnmNfs3Register(void) {
    // Static, so the address handed to the front end remains valid after this function returns.
    static const fnmFileAccessFunctions operations = {tableOpen,     fnmNfs3OpenDir,
                                                      tableRemove,   fnmNfs3Rename,
                                                      fnmNfs3Exists, fnmNfs3SyncDir};
    fnmInstallFileSystem(fnmFsNfs3, &operations, nullptr);
    fnmInstallHostProbe(fnmFsNfs3, probe, nullptr);
}
