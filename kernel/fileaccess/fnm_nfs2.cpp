// The NFS version 2 client: MOUNT version 1 and NFS version 2 over UDP.
#include "fileaccess/fnm_nfs2.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <string.h>
#include <sys/time.h>

#include "fileaccess/fnm_rpc.h"
#include "mount.h"
#include "nfs_prot.h"

namespace {

// Talks to an NFS version 2 server by first asking its MOUNT service for the handle of a directory
// and then sending NFS calls on a second client. A file object keeps its client and file handle
// from open to close, and read, write, truncate and the attribute calls use both. The operations
// on names set up a client for one call and destroy it again. A listing fetches names in batches
// and resumes from the cookie of the last name it kept. Offsets have 32 bits in this protocol, so
// larger ones are refused before a request is sent.
const unsigned nfs2RegularFileBit = 0x8000;
const unsigned nfs2StatusNoAccess = 13;  // the MOUNT server refused the directory

// MNT of a directory; the handle into handle. Records the failure in the
// session.
bool getDirHandle(const char *host, const char *directory, unsigned char *handle) {
    if (directory == nullptr) {
        fnmSetLastErrorErrno(ENOTDIR);
        return false;
    }
    CLIENT *client = fnmRpcClientSetUp(host, fnmMountProgram, fnmMountVersion1);
    if (client == nullptr) return false;
    fhstatus reply;
    // The XDR routines allocate wherever a reply pointer is null, and xdr_free later releases what
    // the pointers name. A reply that was not zeroed would make both work on stray pointers, above
    // all after a failed call; this holds for the other replies too.
    memset(&reply, 0, sizeof reply);
    dirpath argument = const_cast<char *>(directory);
    enum clnt_stat call = mountproc_mnt_1(&argument, &reply, client);
    bool ok = call == RPC_SUCCESS && reply.fhs_status == 0;
    // The handle is copied out before xdr_free, and the error is recorded while the client still
    // exists, since fnmNfsRecordCallError takes it.
    if (ok) memcpy(handle, reply.fhstatus_u.fhs_fhandle, fnmNfs2HandleSize);
    else fnmNfsRecordCallError(client, call, (int)reply.fhs_status);
    xdr_free((xdrproc_t)xdr_fhstatus, (char *)&reply);
    fnmRpcClientDestroy(client);
    return ok;
}

// Directory handle and last name of a path.
bool getFile(const char *host, const char *path, unsigned char *dirHandle, char *name) {
    char directory[fnmPathNameSize];
    if (!fnmNfsSplitPath(path, directory, name)) return false;
    return getDirHandle(host, directory, dirHandle);
}

CLIENT *getClient(const char *host) {
    return fnmRpcClientSetUp(host, fnmNfsProgram, fnmNfsVersion2);
}

// The high word counts units of 4 GiB, so any nonzero value is beyond what the protocol's 32-bit
// offset can carry.
bool offsetTooLarge(const fnmFileOffset &offset) { return offset.high != 0; }

}  // namespace

// ---- Files -----------------------------------------------------------------------

fnmFileNfs2::fnmFileNfs2() : client_(nullptr) { memset(handle_, 0, sizeof handle_); }

fnmFileNfs2::~fnmFileNfs2() {
    // The test skips an object that was never opened or is closed already, whose client is null.
    if (client_ != nullptr) close();
}

// Drops the client pointer without destroying it, so an open object must be closed before it is
// cleared or opened again.
void fnmFileNfs2::clear() {
    fnmFileBase::clear();
    memset(handle_, 0, sizeof handle_);
    client_ = nullptr;
}

int fnmFileNfs2::isReplicated() { return 0; }

// The client pointer is the mark of an open file; the methods below test it before they use
// handle_.
bool fnmFileNfs2::isOpen() {
    if (client_ != nullptr) return true;
    setLastError(fnmErrorTypeErrno, EBADF, nullptr);
    return false;
}

// Gets the directory handle, then a CREATE or LOOKUP reply supplies the file handle. The object
// counts as open only after client_ is set; every failure leaves it null, so the destructor has
// nothing to release.
int fnmFileNfs2::open(const char *host, const char *path, int flags, unsigned mode) {
    clear();
    bool exclusive = (flags & O_CREAT) && (flags & O_EXCL);
    // The protocol has no guarded create: between this test and the CREATE
    // another client may make the file, which is then emptied.
    if (exclusive && !fnmNfsExclusiveMayCreate(*this, fnmNfs2Exists(host, path))) return -1;
    unsigned char dirHandle[fnmNfs2HandleSize];
    char name[fnmPathNameSize];
    CLIENT *client = nullptr;
    if (!getFile(host, path, dirHandle, name) || (client = getClient(host)) == nullptr) {
        // The helpers record their failures in the session, so the error is carried over into the
        // object here.
        fnmNfsFileTakesSessionError(*this);
        return -1;
    }
    diropres reply;
    memset(&reply, 0, sizeof reply);
    enum clnt_stat status;
    if (flags & O_CREAT) {
        createargs arguments;
        memset(&arguments, 0, sizeof arguments);
        memcpy(arguments.where.dir.data, dirHandle, fnmNfs2HandleSize);
        arguments.where.name = name;
        struct timeval now;
        gettimeofday(&now, nullptr);
        // The protocol's mode word includes the file type, so permission bits 0644 (0x1a4) are
        // sent as 0x81a4.
        arguments.attributes.mode = mode | nfs2RegularFileBit;
        // The effective ids are sent so that the new file belongs to the identity the caller acts
        // under.
        arguments.attributes.uid = fnmGetEUid();
        arguments.attributes.gid = fnmGetEGid();
        arguments.attributes.size = 0;
        arguments.attributes.atime.seconds = (u_int)now.tv_sec;
        arguments.attributes.atime.useconds = (u_int)now.tv_usec;
        arguments.attributes.mtime = arguments.attributes.atime;
        status = nfsproc_create_2(&arguments, &reply, client);
    } else {
        diropargs arguments;
        memcpy(arguments.dir.data, dirHandle, fnmNfs2HandleSize);
        arguments.name = name;
        status = nfsproc_lookup_2(&arguments, &reply, client);
    }
    if (status != RPC_SUCCESS || reply.status != NFS_OK) {
        // The error must be built before the reply is freed and the client destroyed, because both
        // go into it.
        setLastError(fnmNfsCallError(client, status, (int)reply.status));
        xdr_free((xdrproc_t)xdr_diropres, (char *)&reply);
        fnmRpcClientDestroy(client);
        return -1;
    }
    memcpy(handle_, reply.diropres_u.diropres.file.data, fnmNfs2HandleSize);
    // From here the object owns the client, and close must destroy it.
    client_ = client;
    xdr_free((xdrproc_t)xdr_diropres, (char *)&reply);
    // An exclusive create has already sent size 0 with the CREATE, so the extra SETATTR is left
    // out.
    if ((flags & O_TRUNC) && !exclusive) {
        fnmFileOffset zero = {0, 0};
        if (truncate(zero) != 0) {
            // The truncation has recorded its error in the object; only the open state is undone,
            // so that the object is closed when -1 is returned.
            fnmRpcClientDestroy(client_);
            memset(handle_, 0, sizeof handle_);
            client_ = nullptr;
            return -1;
        }
    }
    return 0;
}

int fnmFileNfs2::close() {
    fnmRpcClientDestroy(client_);
    memset(handle_, 0, sizeof handle_);
    client_ = nullptr;
    return 0;
}

// Reads in requests of at most fnmNfs2MaxData() bytes until length is reached or the file ends,
// and returns the bytes read, which may be fewer than length. An error in a later request returns
// -1, even though earlier bytes are already in buffer.
int fnmFileNfs2::read(const fnmFileOffset &offset, char *buffer, unsigned length) {
    if (!isOpen()) return -1;
    if (offsetTooLarge(offset)) {
        setLastError(fnmErrorTypeNM, fnmNMOffsetTooLarge, nullptr);
        return -1;
    }
    unsigned done = 0;
    while (done < length) {
        unsigned remaining = length - done;
        unsigned ask = remaining < fnmNfs2MaxData() ? remaining : fnmNfs2MaxData();
        // Added in 64 bits, because a 32-bit sum would wrap to the start of the file: low
        // 0xfffff000 with 0x1000 bytes done gives 0x100000000, which is refused.
        uint64_t at = (uint64_t)offset.low + done;
        if (at > 0xffffffffULL) {
            setLastError(fnmErrorTypeNM, fnmNMOffsetTooLarge, nullptr);
            return -1;
        }
        readargs arguments;
        memset(&arguments, 0, sizeof arguments);
        memcpy(arguments.file.data, handle_, fnmNfs2HandleSize);
        arguments.offset = (u_int)at;
        arguments.count = ask;
        arguments.totalcount = ask;
        readres reply;
        memset(&reply, 0, sizeof reply);
        enum clnt_stat status = nfsproc_read_2(&arguments, &reply, client_);
        if (status != RPC_SUCCESS || reply.status != NFS_OK) {
            setLastError(fnmNfsCallError(client_, status, (int)reply.status));
            xdr_free((xdrproc_t)xdr_readres, (char *)&reply);
            return -1;
        }
        unsigned got = reply.readres_u.reply.data.data_len;
        // The count comes from the server and may exceed what was asked for; the limit keeps the
        // copy inside the caller's buffer.
        if (got > remaining) got = remaining;
        if (got > 0) memcpy(buffer + done, reply.readres_u.reply.data.data_val, got);
        xdr_free((xdrproc_t)xdr_readres, (char *)&reply);
        // A short reply does not end the loop, only an empty one does. If 100 bytes arrive for a
        // request of 512, done grows by 100 and the next request starts right after them.
        if (got == 0) break;  // end of file
        done += got;
    }
    return (int)done;
}

// Sends the data in pieces of at most fnmNfs2MaxData() bytes, each at its own offset. The result
// is the full length or -1; after a failure, the pieces sent before it may already be in the file.
int fnmFileNfs2::write(const fnmFileOffset &offset, const char *buffer, unsigned length) {
    if (!isOpen()) return -1;
    if (offsetTooLarge(offset)) {
        fnmSetLastErrorNM(fnmNMOffsetTooLarge);
        return -1;
    }
    unsigned done = 0;
    while (done < length) {
        unsigned remaining = length - done;
        unsigned piece = remaining < fnmNfs2MaxData() ? remaining : fnmNfs2MaxData();
        uint64_t at = (uint64_t)offset.low + done;
        if (at > 0xffffffffULL) {
            fnmSetLastErrorNM(fnmNMOffsetTooLarge);
            return -1;
        }
        writeargs arguments;
        memset(&arguments, 0, sizeof arguments);
        memcpy(arguments.file.data, handle_, fnmNfs2HandleSize);
        arguments.beginoffset = (u_int)at;
        arguments.offset = (u_int)at;
        arguments.totalcount = piece;
        arguments.data.data_len = piece;
        // The cast only satisfies the generated argument type; encoding the request reads the data
        // and does not change them.
        arguments.data.data_val = const_cast<char *>(buffer + done);
        attrstat reply;
        memset(&reply, 0, sizeof reply);
        enum clnt_stat status = nfsproc_write_2(&arguments, &reply, client_);
        if (status != RPC_SUCCESS || reply.status != NFS_OK) {
            // Kept apart from the other calls' errors by going through setWriteError.
            fnmError error = fnmNfsCallError(client_, status, (int)reply.status);
            setWriteError(error);
            xdr_free((xdrproc_t)xdr_attrstat, (char *)&reply);
            return -1;
        }
        xdr_free((xdrproc_t)xdr_attrstat, (char *)&reply);
        // The reply holds attributes but no byte count, so a successful WRITE counts as the whole
        // piece.
        done += piece;
    }
    return (int)length;
}

// A version 2 server answers a WRITE only after the data are on stable storage, so nothing is left
// to flush.
int fnmFileNfs2::sync() { return 0; }

namespace {
// GETATTR of a handle; false with the error in failure (nothing recorded).
bool getAttributes(CLIENT *client, const unsigned char *handle, fattr &attributes,
                   fnmError &failure) {
    nfs_fh file;
    memcpy(file.data, handle, fnmNfs2HandleSize);
    attrstat reply;
    memset(&reply, 0, sizeof reply);
    enum clnt_stat status = nfsproc_getattr_2(&file, &reply, client);
    bool ok = status == RPC_SUCCESS && reply.status == NFS_OK;
    if (ok) attributes = reply.attrstat_u.attributes;
    else failure = fnmNfsCallError(client, status, (int)reply.status);
    xdr_free((xdrproc_t)xdr_attrstat, (char *)&reply);
    return ok;
}
}  // namespace

int fnmFileNfs2::getSize(fnmFileOffset &size) {
    if (!isOpen()) return -1;
    fattr attributes;
    fnmError failure;
    if (!getAttributes(client_, handle_, attributes, failure)) {
        setLastError(failure);
        return -1;
    }
    // The protocol reports sizes in 32 bits, so the high word is always zero.
    size.high = 0;
    size.low = attributes.size;
    return 0;
}

int fnmFileNfs2::getMode(unsigned &mode) {
    if (!isOpen()) return -1;
    fattr attributes;
    fnmError failure;
    if (!getAttributes(client_, handle_, attributes, failure)) {
        setLastError(failure);
        return -1;
    }
    mode = attributes.mode;
    return 0;
}

int fnmFileNfs2::truncate(const fnmFileOffset &size) {
    if (!isOpen()) return -1;
    if (offsetTooLarge(size)) {
        fnmSetLastErrorNM(fnmNMOffsetTooLarge);
        return -1;
    }
    sattrargs arguments;
    // All bits set means "leave unchanged" for a field of these attributes. Only size is then
    // overwritten, so mode, owner and times are not touched; filling with zeros would reset them.
    memset(&arguments.attributes, 0xff, sizeof arguments.attributes);
    memcpy(arguments.file.data, handle_, fnmNfs2HandleSize);
    arguments.attributes.size = size.low;
    attrstat reply;
    memset(&reply, 0, sizeof reply);
    enum clnt_stat status = nfsproc_setattr_2(&arguments, &reply, client_);
    int result = -1;
    if (status != RPC_SUCCESS || reply.status != NFS_OK)
        setLastError(fnmNfsCallError(client_, status, (int)reply.status));
    else result = 0;
    xdr_free((xdrproc_t)xdr_attrstat, (char *)&reply);
    return result;
}

// ---- Name operations ----------------------------------------------------------------

extern "C" int fnmNfs2Exists(const char *host, const char *path) {
    unsigned char dirHandle[fnmNfs2HandleSize];
    char name[fnmPathNameSize];
    char directory[fnmPathNameSize];
    if (!fnmNfsSplitPath(path, directory, name)) return fnmExistsUnknown;
    // A directory that the MOUNT server refuses with this status is reported as absent, so an
    // exclusive create may go on from there; other failures leave the answer unknown.
    if (!getDirHandle(host, directory, dirHandle))
        return fnmNfsLastErrorIsStatus(nfs2StatusNoAccess) ? fnmExistsAbsent : fnmExistsUnknown;
    CLIENT *client = getClient(host);
    if (client == nullptr) return fnmExistsUnknown;
    diropargs arguments;
    memcpy(arguments.dir.data, dirHandle, fnmNfs2HandleSize);
    arguments.name = name;
    diropres reply;
    memset(&reply, 0, sizeof reply);
    int result = fnmExistsUnknown;
    enum clnt_stat call = nfsproc_lookup_2(&arguments, &reply, client);
    // NOTDIR counts as absent too, because nothing can exist below something that is not a
    // directory. Neither status is recorded in the session, unlike the failures in the next
    // branch.
    if (call == RPC_SUCCESS && (reply.status == NFSERR_NOENT || reply.status == NFSERR_NOTDIR)) {
        result = fnmExistsAbsent;
    } else if (call != RPC_SUCCESS || reply.status != NFS_OK) {
        fnmNfsRecordCallError(client, call, (int)reply.status);
    } else {
        ftype type = reply.diropres_u.diropres.attributes.type;
        // LOOKUP does not follow symbolic links, so a link is reported as fnmExistsOther whatever
        // it points to.
        result = type == NFDIR ? fnmExistsDirectory
                               : (type == NFREG ? fnmExistsFile : fnmExistsOther);
    }
    xdr_free((xdrproc_t)xdr_diropres, (char *)&reply);
    fnmRpcClientDestroy(client);
    return result;
}

// The variable arguments are not read; tableRemove below gives the call the signature the table
// needs and drops partition and view.
extern "C" int fnmNfs2Remove(const char *host, const char *path, ...) {
    unsigned char dirHandle[fnmNfs2HandleSize];
    char name[fnmPathNameSize];
    if (!getFile(host, path, dirHandle, name)) return -1;
    CLIENT *client = getClient(host);
    if (client == nullptr) return -1;
    diropargs arguments;
    memcpy(arguments.dir.data, dirHandle, fnmNfs2HandleSize);
    arguments.name = name;
    // Set beforehand so that the value is defined when the call fails without a reply; the test
    // below needs both the call and the status to succeed.
    nfsstat reply = NFS_OK;
    enum clnt_stat call = nfsproc_remove_2(&arguments, &reply, client);
    int result = call == RPC_SUCCESS && reply == NFS_OK ? 0 : -1;
    if (result != 0) fnmNfsRecordCallError(client, call, (int)reply);
    fnmRpcClientDestroy(client);
    return result;
}

extern "C" int fnmNfs2Rename(const char *host, const char *from, const char *to) {
    // Equal names return 0 without contacting the server, so this does not show that the file
    // exists.
    if (from != nullptr && to != nullptr && strcmp(from, to) == 0) return 0;
    unsigned char fromHandle[fnmNfs2HandleSize], toHandle[fnmNfs2HandleSize];
    char fromName[fnmPathNameSize], toName[fnmPathNameSize];
    // RENAME takes a directory handle and a name for each side, so this makes two MOUNT requests,
    // one per directory. Both use the same host, as the operation cannot cross servers.
    if (!getFile(host, from, fromHandle, fromName) || !getFile(host, to, toHandle, toName))
        return -1;
    CLIENT *client = getClient(host);
    if (client == nullptr) return -1;
    renameargs arguments;
    memcpy(arguments.from.dir.data, fromHandle, fnmNfs2HandleSize);
    arguments.from.name = fromName;
    memcpy(arguments.to.dir.data, toHandle, fnmNfs2HandleSize);
    arguments.to.name = toName;
    nfsstat reply = NFS_OK;
    enum clnt_stat call = nfsproc_rename_2(&arguments, &reply, client);
    int result = call == RPC_SUCCESS && reply == NFS_OK ? 0 : -1;
    if (result != 0) fnmNfsRecordCallError(client, call, (int)reply);
    fnmRpcClientDestroy(client);
    return result;
}

extern "C" fnmFileBase *fnmNfs2Open(const char *host, const char *path, int flags, unsigned mode,
                                    fnmError &error) {
    return fnmNfsOpenFile<fnmFileNfs2>(host, path, flags, mode, error);
}

// ---- Directory listings -----------------------------------------------------------------

fnmNfs2ReadDir::fnmNfs2ReadDir() : client_(nullptr) {
    memset(handle_, 0, sizeof handle_);
    reset();
}

fnmNfs2ReadDir::~fnmNfs2ReadDir() {
    if (client_ != nullptr) close();
}

// The zero cookie asks the server for the start of the directory, so it is cleared together with
// the buffered names.
void fnmNfs2ReadDir::reset() {
    names_.reset();
    memset(cookie_, 0, sizeof cookie_);
}

int fnmNfs2ReadDir::open(const char *host, const char *path) {
    reset();
    if (!getDirHandle(host, path, handle_)) return -1;
    client_ = getClient(host);
    if (client_ == nullptr) return -1;
    // The attributes are checked because a handle from MOUNT need not be a directory's; this way
    // ENOTDIR comes from open and not from the first next.
    fattr attributes;
    fnmError failure;
    bool ok = getAttributes(client_, handle_, attributes, failure);
    if (!ok) {
        fnmSetLastError(failure.code, failure.type, nullptr);
    } else if (attributes.type != NFDIR) {
        fnmSetLastErrorErrno(ENOTDIR);
        ok = false;
    }
    if (!ok) {
        // The client is destroyed and nulled on failure, so the destructor does not close it a
        // second time.
        fnmRpcClientDestroy(client_);
        client_ = nullptr;
        return -1;
    }
    return 0;
}

// Hands out buffered names and sends a READDIR when they run out. Null means either the end or a
// failure; the error in the session tells them apart.
const char *fnmNfs2ReadDir::next() {
    if (const char *name = names_.next()) return name;
    // Once the server has reported the end, or after close, no further request is made.
    if (!names_.more || client_ == nullptr) return nullptr;
    readdirargs arguments;
    memcpy(arguments.dir.data, handle_, fnmNfs2HandleSize);
    memcpy(arguments.cookie, cookie_, sizeof cookie_);
    arguments.count = fnmNfs2ReadDirMaxBytes();
    readdirres reply;
    memset(&reply, 0, sizeof reply);
    enum clnt_stat call = nfsproc_readdir_2(&arguments, &reply, client_);
    if (call != RPC_SUCCESS || reply.status != NFS_OK) {
        // The cookie is unchanged after a failure, so another call to next asks for the same batch
        // again.
        fnmNfsRecordCallError(client_, call, (int)reply.status);
        xdr_free((xdrproc_t)xdr_readdirres, (char *)&reply);
        return nullptr;
    }
    names_.clear();
    bool dropped = false;
    for (entry *e = reply.readdirres_u.reply.entries; e != nullptr; e = e->nextentry) {
        // The reply owns e->name, so the names have to be taken over before xdr_free below.
        if (!names_.add(e->name)) {
            dropped = true;
            break;
        }
        // The cookie moves on only for names that were kept. If a and b fit but c does not, it
        // stays at b's cookie and the next request starts with c.
        memcpy(cookie_, e->cookie, sizeof cookie_);
    }
    // A dropped name means more is to come even when the server has set eof, since eof describes
    // the reply and not what was kept.
    bool more = dropped || !reply.readdirres_u.reply.eof;
    xdr_free((xdrproc_t)xdr_readdirres, (char *)&reply);
    return names_.first(more);
}

// Names already buffered can still be returned by next after this; the null client stops it from
// fetching more.
int fnmNfs2ReadDir::close() {
    fnmRpcClientDestroy(client_);
    client_ = nullptr;
    return 0;
}

extern "C" fnmReadDirBase *fnmNfs2OpenDir(const char *host, const char *path) {
    return fnmNfsOpenListing(new fnmNfs2ReadDir, host, path);
}

// ---- Table ---------------------------------------------------------------------------------

namespace {
fnmFileBase *tableOpen(const char *host, const char *path, int flags, unsigned mode, unsigned,
                       fvpViewId *, fnmError &error) {
    // fnmCopyFlag belongs to the front end and is removed here, so that open sees only the
    // system's own flags.
    return fnmNfs2Open(host, path, flags & ~fnmCopyFlag, mode, error);
}
int tableRemove(const char *host, const char *path, unsigned, fvpViewId *) {
    return fnmNfs2Remove(host, path);
}
}  // namespace

// A version 2 server commits changes to a directory before it replies, so there is nothing to
// sync. Returning 0 also keeps fnmSyncDirectoryOf from failing for these hosts.
extern "C" int fnmNfs2SyncDir(const char *, const char *) { return 0; }

extern "C" void fnmNfs2Register(void) {
    // The initialisers are matched by position: open, listing, remove, rename, exists, directory
    // sync. The object is static so that its address stays valid after this function returns.
    static const fnmFileAccessFunctions operations = {tableOpen,     fnmNfs2OpenDir,
                                                      tableRemove,   fnmNfs2Rename,
                                                      fnmNfs2Exists, fnmNfs2SyncDir};
    fnmInstallFileSystem(fnmFsNfs2, &operations, nullptr);
}
