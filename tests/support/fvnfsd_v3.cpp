// The test NFS server, MOUNT version 3 and NFS version 3, with the answers
// that real servers never give switched on by its options.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fvnfsd.h"
#include "mount3.h"
#include "nfs3_prot.h"

using fvnfsd::log;

namespace {

// Answers MOUNT 3 and NFS 3 calls from a local directory tree. A handle is built from a path and
// turned back into one on each call, so procedures working on a file start with fromHandle or
// child and answer NFS3ERR_STALE when the handle yields no path. The RPC functions return TRUE
// even when the operation failed, because the error travels in the reply's status, for which
// fromErrno translates errno values. Buffers hung on a result are heap memory that the freeresult
// functions release through xdr_free.
nfsstat3 fromErrno(int e) {
    switch (e) {
    case EPERM: return NFS3ERR_PERM;
    case ENOENT: return NFS3ERR_NOENT;
    case EACCES: return NFS3ERR_ACCES;
    case EEXIST: return NFS3ERR_EXIST;
    case ENOTDIR: return NFS3ERR_NOTDIR;
    case EISDIR: return NFS3ERR_ISDIR;
    case EFBIG: return NFS3ERR_FBIG;
    case ENOSPC: return NFS3ERR_NOSPC;
    case ENAMETOOLONG: return NFS3ERR_NAMETOOLONG;
    case ENOTEMPTY: return NFS3ERR_NOTEMPTY;
    default: return NFS3ERR_IO;
    }
}

// Splits into two 32-bit halves: 0x100000002 becomes high 1 and low 2. value64 is the inverse.
our64bitint wire64(uint64_t value) {
    our64bitint v = {(uint32_t)(value >> 32), (uint32_t)value};
    return v;
}
// high is widened before the shift, since shifting a 32-bit value by 32 is undefined.
uint64_t value64(const our64bitint &v) { return ((uint64_t)v.high << 32) | v.low; }

// The buffer has to come from malloc, as xdr_free later hands it to free. Call this only once the
// reply is sure to succeed: a failure reply is freed through the other arm of the union, which
// does not know the handle.
void toHandle(const std::string &path, nfs_fh3 *fh) {
    fh->data.data_len = fvnfsd::handleBytes;
    fh->data.data_val = (char *)malloc(fvnfsd::handleBytes);
    fvnfsd::makeHandle(path, (unsigned char *)fh->data.data_val);
}

bool fromHandle(const nfs_fh3 *fh, std::string &path) {
    return fvnfsd::handlePath((const unsigned char *)fh->data.data_val, fh->data.data_len, path);
}

nfsstat3 attributes(const std::string &path, fattr3 *out) {
    struct stat st;
    // lstat describes a symbolic link itself, not its target; with stat the NF3LNK case below
    // could not occur. On failure out has not been touched, which lookup relies on.
    if (lstat(path.c_str(), &st) != 0) return fromErrno(errno);
    memset(out, 0, sizeof *out);
    // Whatever is neither a directory, a regular file nor a link, such as a socket or a device, is
    // reported as a FIFO.
    out->type = S_ISDIR(st.st_mode)   ? NF3DIR
                : S_ISREG(st.st_mode) ? NF3REG
                : S_ISLNK(st.st_mode) ? NF3LNK
                                      : NF3FIFO;
    // Keeps the permission, setuid, setgid and sticky bits; the file type bits are dropped because
    // type carries them.
    out->mode = st.st_mode & 07777;
    out->nlink = (u_int)st.st_nlink;
    out->uid = st.st_uid;
    out->gid = st.st_gid;
    out->size = wire64((uint64_t)st.st_size);
    // st_blocks counts units of 512 bytes whatever the file system's block size, so 8 blocks give
    // 4096. A sparse file can have used below size.
    out->used = wire64((uint64_t)st.st_blocks * 512);
    out->fileid = wire64(st.st_ino);
    out->atime.seconds = (u_int)st.st_atime;
    out->mtime.seconds = (u_int)st.st_mtime;
    out->ctime.seconds = (u_int)st.st_ctime;
    return NFS3_OK;
}

// Joins the directory's path and the name without looking whether the result exists; that shows in
// the caller's own system call. path is set only when NFS3_OK is returned. A name goodName refuses
// gives NFS3ERR_ACCES, not a stale handle.
nfsstat3 child(const diropargs3 *where, std::string &path) {
    std::string directory;
    if (!fromHandle(&where->dir, directory)) return NFS3ERR_STALE;
    if (!fvnfsd::goodName(where->name)) return NFS3ERR_ACCES;
    path = directory + "/" + where->name;
    return NFS3_OK;
}

}  // namespace

extern "C" {

// ---- MOUNT version 3 -----------------------------------------------------------------

bool_t mountproc3_null_3_svc(void *, void *, struct svc_req *) { return TRUE; }

bool_t mountproc3_mnt_3_svc(dirpath3 *path, mountres3 *result, struct svc_req *) {
    log("MNT %s", *path);
    memset(result, 0, sizeof *result);
    std::string resolved;
    // The MOUNT statuses are the NFS ones (MNT3ERR_ACCES for a directory
    // that is not exported, MNT3ERR_NOTDIR, ...).
    int error = fvnfsd::mountDirectory(*path, resolved);
    if (error != 0) {
        result->fhs_status = (mountstat3)fromErrno(error);
    } else {
        // fhandle3 is a different type from nfs_fh3, so toHandle does not fit. The bytes come from
        // the same makeHandle, which is why the mounted root's handle works in later NFS calls.
        fhandle3 &fh = result->mountres3_u.mountinfo.fhandle;
        fh.fhandle3_len = fvnfsd::handleBytes;
        fh.fhandle3_val = (char *)malloc(fvnfsd::handleBytes);
        fvnfsd::makeHandle(resolved, (unsigned char *)fh.fhandle3_val);
        result->fhs_status = MNT3_OK;
    }
    return TRUE;
}

bool_t mountproc3_umnt_3_svc(dirpath3 *, void *, struct svc_req *) { return TRUE; }

// xdr_free walks the result with its own XDR routine and frees the pointers it finds, so
// everything stored in a result must be null or separately allocated with malloc, calloc or
// strdup.
int mount_program_3_freeresult(SVCXPRT *, xdrproc_t xdr_result, caddr_t result) {
    xdr_free(xdr_result, result);
    return 1;
}

// ---- NFS version 3 ------------------------------------------------------------------------

bool_t nfsproc3_null_3_svc(void *, void *, struct svc_req *) {
    log("NULL");
    return TRUE;
}

bool_t nfsproc3_getattr_3_svc(GETATTR3args *arguments, GETATTR3res *result, struct svc_req *) {
    log("GETATTR");
    memset(result, 0, sizeof *result);
    std::string path;
    result->status = fromHandle(&arguments->object, path)
                         ? attributes(path, &result->GETATTR3res_u.resok.obj_attributes)
                         : NFS3ERR_STALE;
    return TRUE;
}

bool_t nfsproc3_setattr_3_svc(SETATTR3args *arguments, SETATTR3res *result, struct svc_req *) {
    memset(result, 0, sizeof *result);
    std::string path;
    if (!fromHandle(&arguments->object, path)) {
        result->status = NFS3ERR_STALE;
        return TRUE;
    }
    const sattr3 &a = arguments->new_attributes;
    // The log shows -1 when the request leaves the size alone, to tell that from a truncation to
    // 0.
    log("SETATTR size=%d", a.size.set_it ? (int)value64(a.size.set_size3_u.size) : -1);
    // The 0 here and for mode is only a filler; setAttributes gets the set_it flags beside the
    // values, so an absent size is not taken for a truncation.
    uint64_t size = a.size.set_it ? value64(a.size.set_size3_u.size) : 0;
    unsigned mode = a.mode.set_it ? a.mode.set_mode3_u.mode : 0;
    int error = fvnfsd::setAttributes(path, a.size.set_it, size, a.mode.set_it, mode);
    result->status = error != 0 ? fromErrno(error) : NFS3_OK;
    return TRUE;
}

bool_t nfsproc3_lookup_3_svc(LOOKUP3args *arguments, LOOKUP3res *result, struct svc_req *) {
    log("LOOKUP %s", arguments->what.name);
    memset(result, 0, sizeof *result);
    std::string path;
    result->status = child(&arguments->what, path);
    if (result->status != NFS3_OK) return TRUE;
    LOOKUP3resok &ok = result->LOOKUP3res_u.resok;
    // Written straight into the reply. If this fails nothing has been written, so the failure arm
    // sharing the union still reads as zeroes: no directory attributes follow.
    result->status = attributes(path, &ok.obj_attributes.post_op_attr_u.attributes);
    if (result->status != NFS3_OK) return TRUE;
    ok.obj_attributes.attributes_follow = TRUE;
    toHandle(path, &ok.object);
    return TRUE;
}

bool_t nfsproc3_read_3_svc(READ3args *arguments, READ3res *result, struct svc_req *) {
    uint64_t offset = value64(arguments->offset);
    log("READ %llu %u", (unsigned long long)offset, arguments->count);
    memset(result, 0, sizeof *result);
    std::string path;
    if (!fromHandle(&arguments->file, path)) {
        result->status = NFS3ERR_STALE;
        return TRUE;
    }
    READ3resok &ok = result->READ3res_u.resok;
    result->status = NFS3_OK;
    // The zeroed result already is the wanted answer, with count 0 and eof FALSE under NFS3_OK.
    // The handle is still checked first.
    if (fvnfsd::options.readNoProgress) return TRUE;  // no data and no end of file
    char *data = nullptr;
    unsigned got = 0;
    uint64_t size = 0;
    int error = fvnfsd::readFile(path, offset, arguments->count, &data, &got, &size);
    if (error != 0) {
        result->status = fromErrno(error);
        return TRUE;
    }
    ok.count = got;
    // For a file of 100 bytes, 40 read at offset 60 reach 100 and set eof, while 20 read there
    // reach 80 and do not. A read past the end gets 0 bytes and eof.
    ok.eof = offset + got >= size;
    ok.data.data_len = got;
    // The reply takes over the buffer from readFile, and nfs_program_3_freeresult frees it.
    ok.data.data_val = data;
    return TRUE;
}

bool_t nfsproc3_write_3_svc(WRITE3args *arguments, WRITE3res *result, struct svc_req *) {
    uint64_t offset = value64(arguments->offset);
    log("WRITE %llu %u", (unsigned long long)offset, arguments->data.data_len);
    memset(result, 0, sizeof *result);
    std::string path;
    if (!fromHandle(&arguments->file, path)) {
        result->status = NFS3ERR_STALE;
        return TRUE;
    }
    unsigned put = 0;
    int error = fvnfsd::writeFile(path, arguments->data.data_val, arguments->data.data_len, offset,
                                  &put);
    if (error != 0) {
        result->status = fromErrno(error);
        return TRUE;
    }
    result->status = NFS3_OK;
    // The count really written may be below the count sent; the client has to send the rest again.
    result->WRITE3res_u.resok.count = put;
    // FILE_SYNC tells the client that no COMMIT is needed for this data, whatever stability it
    // asked for.
    result->WRITE3res_u.resok.committed = FILE_SYNC;
    return TRUE;
}

bool_t nfsproc3_create_3_svc(CREATE3args *arguments, CREATE3res *result, struct svc_req *) {
    log("CREATE %s mode=%d", arguments->where.name, (int)arguments->how.mode);
    memset(result, 0, sizeof *result);
    std::string path;
    result->status = child(&arguments->where, path);
    if (result->status != NFS3_OK) return TRUE;
    int flags = O_WRONLY | O_CREAT;
    unsigned mode = 0644;
    // An EXCLUSIVE request carries a verifier in the union in place of attributes, so
    // obj_attributes must not be read here and the mode stays 0644.
    if (arguments->how.mode == EXCLUSIVE) {
        flags |= O_EXCL;
    } else {
        const sattr3 &a = arguments->how.createhow3_u.obj_attributes;
        if (arguments->how.mode == GUARDED) flags |= O_EXCL;
        // Only an explicit size of 0 empties an existing file. An UNCHECKED create without it
        // opens the file and keeps its contents.
        if (a.size.set_it && value64(a.size.set_size3_u.size) == 0) flags |= O_TRUNC;
        if (a.mode.set_it) mode = a.mode.set_mode3_u.mode & 07777;
    }
    int error = fvnfsd::createFile(path, flags, mode);
    if (error != 0) {
        result->status = fromErrno(error);
        return TRUE;
    }
    CREATE3resok &ok = result->CREATE3res_u.resok;
    // With createNoHandle the zeroed handle_follows stays FALSE: the file is created and the
    // status is NFS3_OK, but the client must look the name up to get a handle.
    if (!fvnfsd::options.createNoHandle) {
        ok.obj.handle_follows = TRUE;
        toHandle(path, &ok.obj.post_op_fh3_u.handle);
    }
    return TRUE;
}

bool_t nfsproc3_remove_3_svc(REMOVE3args *arguments, REMOVE3res *result, struct svc_req *) {
    log("REMOVE %s", arguments->object.name);
    memset(result, 0, sizeof *result);
    std::string path;
    result->status = child(&arguments->object, path);
    if (result->status == NFS3_OK && unlink(path.c_str()) != 0) result->status = fromErrno(errno);
    return TRUE;
}

bool_t nfsproc3_rename_3_svc(RENAME3args *arguments, RENAME3res *result, struct svc_req *) {
    log("RENAME %s %s", arguments->from.name, arguments->to.name);
    memset(result, 0, sizeof *result);
    std::string from, to;
    result->status = child(&arguments->from, from);
    // The second name is resolved only if the first was, so the status tells of the first failure.
    if (result->status == NFS3_OK) result->status = child(&arguments->to, to);
    if (result->status == NFS3_OK && rename(from.c_str(), to.c_str()) != 0)
        result->status = fromErrno(errno);
    return TRUE;
}

bool_t nfsproc3_readdir_3_svc(READDIR3args *arguments, READDIR3res *result, struct svc_req *) {
    uint64_t cookie = value64(arguments->cookie);
    log("READDIR %llu %u", (unsigned long long)cookie, arguments->count);
    memset(result, 0, sizeof *result);
    std::string path;
    if (!fromHandle(&arguments->dir, path)) {
        result->status = NFS3ERR_STALE;
        return TRUE;
    }
    std::string *names = nullptr;
    unsigned count = 0;
    if (!fvnfsd::listDirectory(path, &names, &count)) {
        result->status = fromErrno(errno);
        return TRUE;
    }
    READDIR3resok &ok = result->READDIR3res_u.resok;
    // A cookie is the index of the next name to send: entry i carries i + 1, so 0 starts the
    // listing and a client returning 3 goes on at names[3]. This holds only while listDirectory
    // gives the same order on each call.
    uint64_t end = fvnfsd::readdirEnd(names, count, cookie, arguments->count, 24, 24);
    // tail points at the link to fill next, first the list head and then the last entry's
    // nextentry, so entries keep their order. calloc leaves the final link null, which ends the
    // list.
    entry3 **tail = &ok.reply.entries;
    for (uint64_t i = cookie; i < end; ++i) {
        entry3 *e = (entry3 *)calloc(1, sizeof(entry3));
        e->fileid = wire64(i + 1);
        // A copy of its own, since names is deleted below while the entry lives until the reply is
        // freed.
        e->name = strdup(names[i].c_str());
        e->cookie = wire64(i + 1);
        *tail = e;
        tail = &e->nextentry;
    }
    // With 5 names and cookie 3, an end of 5 sends two entries and sets eof; an end of 4 sends one
    // and the client asks again with cookie 4.
    ok.reply.eof = end >= count;
    result->status = NFS3_OK;
    delete[] names;
    return TRUE;
}

int nfs_program_3_freeresult(SVCXPRT *, xdrproc_t xdr_result, caddr_t result) {
    xdr_free(xdr_result, result);
    return 1;
}

}  // extern "C"
