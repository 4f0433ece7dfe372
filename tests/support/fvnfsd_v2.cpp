// The test NFS server, MOUNT version 1 and NFS version 2.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include "fvnfsd.h"
#include "mount.h"
#include "nfs_prot.h"

using fvnfsd::log;

namespace {

// Answers MOUNT 1 and NFS 2 calls by turning handles into paths and running the shared file
// helpers or plain system calls on them. A client gets its first handle from MNT and further ones
// from LOOKUP, CREATE and MKDIR, which join a directory's path and a name. Failures travel as a
// status inside the reply, mapped here from errno, while the procedures themselves return TRUE so
// that the dispatcher sends the result. Replies may own malloc blocks, which the freeresult
// functions release through xdr_free afterwards.
nfsstat fromErrno(int e) {
    switch (e) {
    case EPERM: return NFSERR_PERM;
    case ENOENT: return NFSERR_NOENT;
    case EACCES: return NFSERR_ACCES;
    case EEXIST: return NFSERR_EXIST;
    case ENOTDIR: return NFSERR_NOTDIR;
    case EISDIR: return NFSERR_ISDIR;
    case EFBIG: return NFSERR_FBIG;
    case ENOSPC: return NFSERR_NOSPC;
    case ENAMETOOLONG: return NFSERR_NAMETOOLONG;
    case ENOTEMPTY: return NFSERR_NOTEMPTY;
    default: return NFSERR_IO;
    }
}

// makeHandle fills only 8 bytes of the field. The rest is zeroed so that one path gives identical
// handles, which clients compare byte by byte.
void toHandle(const std::string &path, nfs_fh *fh) {
    memset(fh->data, 0, sizeof fh->data);
    fvnfsd::makeHandle(path, (unsigned char *)fh->data);
}

bool fromHandle(const nfs_fh *fh, std::string &path) {
    return fvnfsd::handlePath((const unsigned char *)fh->data, sizeof fh->data, path);
}

// Uses lstat, so a symbolic link is described itself and not its target. On failure out may be
// untouched, and the caller must go by the status.
nfsstat attributes(const std::string &path, fattr *out) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return fromErrno(errno);
    memset(out, 0, sizeof *out);
    out->type = S_ISDIR(st.st_mode)    ? NFDIR
                : S_ISREG(st.st_mode)  ? NFREG
                : S_ISLNK(st.st_mode)  ? NFLNK
                : S_ISFIFO(st.st_mode) ? NFFIFO
                                       : NFNON;
    // Version 2 expects the file type bits in the mode as well as in type, so st_mode goes out
    // whole.
    out->mode = st.st_mode;
    out->nlink = (u_int)st.st_nlink;
    out->uid = st.st_uid;
    out->gid = st.st_gid;
    out->size = (u_int)st.st_size;
    out->blocksize = 4096;
    out->blocks = (u_int)st.st_blocks;
    out->fileid = (u_int)st.st_ino;
    // Only whole seconds are filled in; the microseconds stay 0 from the memset.
    out->atime.seconds = (u_int)st.st_atime;
    out->mtime.seconds = (u_int)st.st_mtime;
    out->ctime.seconds = (u_int)st.st_ctime;
    return NFS_OK;
}

// The path of (directory handle, name), or a status.
nfsstat child(const diropargs *where, std::string &path) {
    std::string directory;
    // The handle is checked before the name: an unknown handle gives NFSERR_STALE even when the
    // name is bad too. Whether the child exists is not tested here, as CREATE and MKDIR need paths
    // that do not exist yet.
    if (!fromHandle(&where->dir, directory)) return NFSERR_STALE;
    if (!fvnfsd::goodName(where->name)) return NFSERR_ACCES;
    path = directory + "/" + where->name;
    return NFS_OK;
}

// The attributes come first because their lstat is also the existence test: LOOKUP of a missing
// name gets NFSERR_NOENT from it, and no table entry is spent on that path.
void diropReply(const std::string &path, diropres *result) {
    result->status = attributes(path, &result->diropres_u.diropres.attributes);
    if (result->status == NFS_OK) toHandle(path, &result->diropres_u.diropres.file);
}

}  // namespace

extern "C" {

// ---- MOUNT version 1 -----------------------------------------------------------

bool_t mountproc_null_1_svc(void *, void *, struct svc_req *) { return TRUE; }

bool_t mountproc_mnt_1_svc(dirpath *path, fhstatus *result, struct svc_req *) {
    log("MNT %s", *path);
    memset(result, 0, sizeof *result);
    std::string resolved;
    // A directory that is not exported is refused with 13 (EACCES).
    int error = fvnfsd::mountDirectory(*path, resolved);
    // On success fhs_status keeps the 0 of the memset, which means OK, and the handle bytes after
    // the first 8 stay zero as in toHandle.
    if (error != 0) result->fhs_status = (u_int)fromErrno(error);
    else fvnfsd::makeHandle(resolved, (unsigned char *)result->fhstatus_u.fhs_fhandle);
    return TRUE;
}

// A null list pointer is sent as an empty list. No record of mounts is kept, so there is nothing
// to report here or to drop in the UMNT calls.
bool_t mountproc_dump_1_svc(void *, mountlist *result, struct svc_req *) {
    *result = nullptr;
    return TRUE;
}
bool_t mountproc_umnt_1_svc(dirpath *, void *, struct svc_req *) { return TRUE; }
bool_t mountproc_umntall_1_svc(void *, void *, struct svc_req *) { return TRUE; }
bool_t mountproc_export_1_svc(void *, exports *result, struct svc_req *) {
    *result = nullptr;
    return TRUE;
}
bool_t mountproc_exportall_1_svc(void *, exports *result, struct svc_req *) {
    *result = nullptr;
    return TRUE;
}

// The dispatcher calls this once the reply has been sent, so results must hold only null pointers
// or memory that free accepts.
int mountprog_1_freeresult(SVCXPRT *, xdrproc_t xdr_result, caddr_t result) {
    xdr_free(xdr_result, result);
    return 1;
}

// ---- NFS version 2 ------------------------------------------------------------------

bool_t nfsproc_null_2_svc(void *, void *, struct svc_req *) {
    log("NULL");
    return TRUE;
}

bool_t nfsproc_getattr_2_svc(nfs_fh *fh, attrstat *result, struct svc_req *) {
    log("GETATTR");
    memset(result, 0, sizeof *result);
    std::string path;
    result->status = fromHandle(fh, path) ? attributes(path, &result->attrstat_u.attributes)
                                          : NFSERR_STALE;
    return TRUE;
}

bool_t nfsproc_setattr_2_svc(sattrargs *arguments, attrstat *result, struct svc_req *) {
    log("SETATTR size=%u mode=%u", arguments->attributes.size, arguments->attributes.mode);
    memset(result, 0, sizeof *result);
    std::string path;
    if (!fromHandle(&arguments->file, path)) {
        result->status = NFSERR_STALE;
        return TRUE;
    }
    const sattr &a = arguments->attributes;
    // In version 2 a field of all ones means "leave it alone". A call logged as size=4294967295
    // mode=420 therefore only sets the mode, to 0644.
    int error = fvnfsd::setAttributes(path, a.size != (u_int)-1, a.size, a.mode != (u_int)-1,
                                      a.mode);
    // The attributes are read after the change, so the reply shows the new size and mode.
    result->status = error != 0 ? fromErrno(error)
                                : attributes(path, &result->attrstat_u.attributes);
    return TRUE;
}

bool_t nfsproc_root_2_svc(void *, void *, struct svc_req *) { return TRUE; }

bool_t nfsproc_lookup_2_svc(diropargs *arguments, diropres *result, struct svc_req *) {
    log("LOOKUP %s", arguments->name);
    memset(result, 0, sizeof *result);
    std::string path;
    result->status = child(arguments, path);
    if (result->status == NFS_OK) diropReply(path, result);
    return TRUE;
}

// Links are reported as NFLNK by attributes, but their targets are not served.
bool_t nfsproc_readlink_2_svc(nfs_fh *, readlinkres *result, struct svc_req *) {
    memset(result, 0, sizeof *result);
    result->status = NFSERR_IO;
    return TRUE;
}

bool_t nfsproc_read_2_svc(readargs *arguments, readres *result, struct svc_req *) {
    log("READ %u %u", arguments->offset, arguments->count);
    memset(result, 0, sizeof *result);
    std::string path;
    if (!fromHandle(&arguments->file, path)) {
        result->status = NFSERR_STALE;
        return TRUE;
    }
    char *data = nullptr;
    unsigned got = 0;
    uint64_t size = 0;
    // readFile cuts the count to maxData, so a request for 10000 bytes gets at most 8192. At or
    // past the end it succeeds with 0 bytes; version 2 has no end-of-file flag, and the client
    // judges by the size in the attributes.
    int error = fvnfsd::readFile(path, arguments->offset, arguments->count, &data, &got, &size);
    if (error != 0) {
        result->status = fromErrno(error);
        return TRUE;
    }
    result->status = attributes(path, &result->readres_u.reply.attributes);
    // From here an NFS_OK reply owns the block, and nfs_program_2_freeresult frees it after
    // sending. It must not be freed here.
    result->readres_u.reply.data.data_len = got;
    result->readres_u.reply.data.data_val = data;
    return TRUE;
}

bool_t nfsproc_writecache_2_svc(void *, void *, struct svc_req *) { return TRUE; }

bool_t nfsproc_write_2_svc(writeargs *arguments, attrstat *result, struct svc_req *) {
    log("WRITE %u %u", arguments->offset, arguments->data.data_len);
    memset(result, 0, sizeof *result);
    std::string path;
    if (!fromHandle(&arguments->file, path)) {
        result->status = NFSERR_STALE;
        return TRUE;
    }
    unsigned put = 0;
    // The file is opened anew for each call and without O_CREAT, so writing through the handle of
    // a removed file gives NFSERR_NOENT and does not bring it back.
    int error = fvnfsd::writeFile(path, arguments->data.data_val, arguments->data.data_len,
                                  arguments->offset, &put);
    result->status = error != 0 ? fromErrno(error)
                                : attributes(path, &result->attrstat_u.attributes);
    return TRUE;
}

bool_t nfsproc_create_2_svc(createargs *arguments, diropres *result, struct svc_req *) {
    log("CREATE %s size=%u", arguments->where.name, arguments->attributes.size);
    memset(result, 0, sizeof *result);
    std::string path;
    result->status = child(&arguments->where, path);
    if (result->status != NFS_OK) return TRUE;
    // Without O_EXCL an existing file is no error. Size 0 empties it, while any other value, such
    // as the all ones of an unset field, leaves its contents as they are.
    int flags = O_WRONLY | O_CREAT | (arguments->attributes.size == 0 ? O_TRUNC : 0);
    int error = fvnfsd::createFile(path, flags, arguments->attributes.mode & 07777);
    if (error != 0) result->status = fromErrno(error);
    else diropReply(path, result);
    return TRUE;
}

bool_t nfsproc_remove_2_svc(diropargs *arguments, nfsstat *result, struct svc_req *) {
    log("REMOVE %s", arguments->name);
    std::string path;
    *result = child(arguments, path);
    // The path stays in the handle table. Later calls with the old handle still find the path and
    // fail with the errno of the file operation.
    if (*result == NFS_OK && unlink(path.c_str()) != 0) *result = fromErrno(errno);
    return TRUE;
}

bool_t nfsproc_rename_2_svc(renameargs *arguments, nfsstat *result, struct svc_req *) {
    log("RENAME %s %s", arguments->from.name, arguments->to.name);
    std::string from, to;
    *result = child(&arguments->from, from);
    // The second name is looked at only when the first was good, so the reply carries the first
    // failure.
    if (*result == NFS_OK) *result = child(&arguments->to, to);
    if (*result == NFS_OK && rename(from.c_str(), to.c_str()) != 0) *result = fromErrno(errno);
    return TRUE;
}

bool_t nfsproc_link_2_svc(linkargs *, nfsstat *result, struct svc_req *) {
    *result = NFSERR_IO;
    return TRUE;
}
bool_t nfsproc_symlink_2_svc(symlinkargs *, nfsstat *result, struct svc_req *) {
    *result = NFSERR_IO;
    return TRUE;
}

bool_t nfsproc_mkdir_2_svc(createargs *arguments, diropres *result, struct svc_req *) {
    log("MKDIR %s", arguments->where.name);
    memset(result, 0, sizeof *result);
    std::string path;
    result->status = child(&arguments->where, path);
    if (result->status != NFS_OK) return TRUE;
    // An existing directory is an error here, unlike in CREATE: EEXIST becomes NFSERR_EXIST.
    if (mkdir(path.c_str(), arguments->attributes.mode & 07777) != 0) {
        result->status = fromErrno(errno);
        return TRUE;
    }
    diropReply(path, result);
    return TRUE;
}

bool_t nfsproc_rmdir_2_svc(diropargs *arguments, nfsstat *result, struct svc_req *) {
    std::string path;
    *result = child(arguments, path);
    // A directory that still has entries is refused by rmdir, and the client sees NFSERR_NOTEMPTY.
    if (*result == NFS_OK && rmdir(path.c_str()) != 0) *result = fromErrno(errno);
    return TRUE;
}

bool_t nfsproc_readdir_2_svc(readdirargs *arguments, readdirres *result, struct svc_req *) {
    uint32_t cookie;
    // The cookie is the index of the entry to go on from, in network byte order; 0 starts at the
    // beginning. It is copied out because the field is a plain byte array.
    memcpy(&cookie, arguments->cookie, 4);
    cookie = ntohl(cookie);
    log("READDIR %u %u", cookie, arguments->count);
    memset(result, 0, sizeof *result);
    std::string path;
    if (!fromHandle(&arguments->dir, path)) {
        result->status = NFSERR_STALE;
        return TRUE;
    }
    std::string *names = nullptr;
    unsigned count = 0;
    if (!fvnfsd::listDirectory(path, &names, &count)) {
        result->status = fromErrno(errno);
        return TRUE;
    }
    // Entries while they fit in the client's byte count: the reply header
    // and the end marker take about 16 bytes, each entry 16 plus its name.
    unsigned end = (unsigned)fvnfsd::readdirEnd(names, count, cookie, arguments->count, 16, 16);
    // tail points at the link to fill next, so entries are appended in order without a special
    // case for the first. calloc leaves the last nextentry null, which ends the list.
    entry **tail = &result->readdirres_u.reply.entries;
    for (unsigned i = cookie; i < end; ++i) {
        entry *e = (entry *)calloc(1, sizeof(entry));
        e->fileid = i + 1;
        // A copy is needed because names is deleted below, while the entry lives until xdr_free
        // releases it with free.
        e->name = strdup(names[i].c_str());
        // Each entry carries the index of the one after it. If the first reply ends with names[1],
        // its cookie is 2, and the next call starts at names[2].
        uint32_t next = htonl(i + 1);
        memcpy(e->cookie, &next, 4);
        *tail = e;
        tail = &e->nextentry;
    }
    // With three names and end at 2 the client is told to ask again; at 3 it is done. A cookie
    // past the last entry gives an empty list with eof set.
    result->readdirres_u.reply.eof = end >= count;
    result->status = NFS_OK;
    delete[] names;
    return TRUE;
}

bool_t nfsproc_statfs_2_svc(nfs_fh *, statfsres *result, struct svc_req *) {
    memset(result, 0, sizeof *result);
    result->status = NFS_OK;
    // The preferred transfer size matches the most that readFile returns. The block counts stay 0.
    result->statfsres_u.reply.tsize = fvnfsd::maxData;
    result->statfsres_u.reply.bsize = 4096;
    return TRUE;
}

int nfs_program_2_freeresult(SVCXPRT *, xdrproc_t xdr_result, caddr_t result) {
    xdr_free(xdr_result, result);
    return 1;
}

}  // extern "C"
