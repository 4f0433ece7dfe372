/*
 * fdc_fd: the operations on a whole federated database and the queries
 * around its lock server.
 *
 * Each runs inside the frame of fdc.h (kernel started, transaction begun,
 * the federation open where it needs it), reports through its own table
 * of fdc_err.h and returns 2000, or 0 after signalling.
 */
#ifndef FV_ADMIN_FDC_FD_H
#define FV_ADMIN_FDC_FD_H

#include <stdio.h>

#include "admin/fdc_err.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    fdcHostSize = 257,  /* a host name with its terminator */
    fdcPathSize = 1025  /* a path with its terminator */
};

/* Creates the federation of the boot file fdName, which must name no
 * federation that opens (2790, nothing touched); *fdId gets its number.
 * Needs a begun transaction that has not reached a federation yet. */
int fdcCreateFD(int *fdId, const char *fdName);

/* Deletes the open federation of the boot file fdName: every database
 * and partition with its files, the journals left by dead processes and,
 * unless keepBootFile, the boot file; the transaction ends with it.
 * Refused (2930, nothing deleted) while the exclusive lock cannot be had
 * or a live process of this host holds a journal of the federation. */
int fdcDeleteFD(int ignored, const char *fdName, int keepBootFile);

/* The session's lock-server host into out (fdcHostSize bytes) when fdId
 * is the open federation's number: 2000. Else 0 after 2780 (kernel not
 * started), 2781 (out null) or 2782 (out then holds "!!!"). */
int fdcGetLockServer(int fdId, char *out);

/* Whether a lock server answers on the lock-server host of the boot file
 * fdName (0 when the boot file gives none or cannot be read, its error
 * signalled); hostOut (fdcHostSize bytes, may be null) gets the host. */
int fdcCheckLS(const char *fdName, char *hostOut);

#ifdef __cplusplus
}
#endif

#endif
