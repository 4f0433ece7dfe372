/*
 * fnm_owner: owner locks, the proof that a process still holds a file.
 *
 * An owner lock is an exclusive advisory lock on a whole file that lasts
 * while its holder keeps it and that the operating system drops when the
 * holding process dies, however it dies: an open-file-description lock
 * (F_OFD_SETLK) on an operating-system descriptor of its own. A process
 * number can be reused (a process restarted in a new PID namespace gets
 * the same one), a lock cannot outlive its holder, so the lock, not the
 * number, says whether the process that wrote a file is gone.
 *
 * Locks belong to open file descriptions, not to processes: two holders in
 * one process (two sessions) exclude each other exactly as two processes
 * do, and closing some other descriptor of the file releases nothing. The
 * descriptor lies outside the front end's descriptor table, so the table's
 * LRU never closes it. A child made by fork shares its parent's open file
 * descriptions; it closes its copies of every owner lock as it starts (the
 * parent keeps them), so a child that outlives its parent does not keep
 * the parent's files held. Descriptors are close-on-exec.
 *
 * Only a file that the operating system reaches can be locked: the file of
 * a local host (a path on a local disk, or on an NFS mount, where the lock
 * goes through the NFS lock manager). A file named by a remote host, which
 * the kernel reaches through its own NFS clients or a data server, and a
 * file system that refuses locks, give fnmOwnerNoLocks: the caller then
 * falls back to what it did without locks.
 *
 * Results: an fnmOwner code, or -1 with the session's last error set.
 * Process-wide: the table of held locks has one mutex.
 */
#ifndef FV_FILEACCESS_FNM_OWNER_H
#define FV_FILEACCESS_FNM_OWNER_H

#ifdef __cplusplus
extern "C" {
#endif

enum {
    fnmOwnerTaken = 1,   /* the lock is held through *lock */
    fnmOwnerBusy = 2,    /* another open file holds it, in this process or another */
    fnmOwnerNoLocks = 3, /* the file cannot be locked (remote host, or no locks there) */
    fnmOwnerAbsent = 4,  /* no file at the path (without create) */
    fnmOwnerFree = 5,    /* no open file holds it: its last holder is gone (probe) */
    fnmOwnerTries = 8    /* times a lock is taken again when its file was replaced */
};

/* Takes the owner lock of host::path. With create the file is made when
 * absent (under the process umask, mode before it), *created tells
 * whether this call made it (created may be null), and a lock held by
 * another is asked for again after 1, 2, 4, ... milliseconds (in all
 * fnmOwnerTries times, about a quarter of a second) before the answer is
 * fnmOwnerBusy; without create it is asked for once. The lock is taken on
 * the file the path names while the lock is held: a file removed or
 * replaced while it was being locked is let go and the path locked again
 * (at most fnmOwnerTries times, then -1 with EAGAIN). */
int fnmOwnerLock(const char *host, const char *path, int create, unsigned mode, int *lock,
                 int *created);
/* Releases a lock taken by fnmOwnerLock (a lock is a number of this module,
 * never reused in the process, not a descriptor); an unknown lock (one
 * closed in a child at fork) is ignored. */
void fnmOwnerUnlock(int lock);
/* Whether some open file holds the owner lock of host::path, without
 * taking it: fnmOwnerBusy when one does, fnmOwnerFree when none does,
 * fnmOwnerNoLocks, fnmOwnerAbsent, or -1. */
int fnmOwnerProbe(const char *host, const char *path);

#ifdef __cplusplus
}
#endif

#endif
