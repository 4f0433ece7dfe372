/*
 * fnm_resync: the data-server client's resynchronisation calls, as the
 * storage manager uses them to bring the other images of a replicated file
 * in step with the closest one.
 *
 * The data server of the source image copies its file to the target image;
 * the start returns the socket on which the end is reported, and the
 * completion waits for that report ("RESYNC_TIMEOUT" seconds, default 300,
 * or the session's RPC time-out when that is longer) and releases the
 * socket in every case. Failures leave the reason in the session's last
 * file-access error.
 *
 * The data-server client (fnm_diz.h) defines these calls.
 */
#ifndef FV_MESSAGING_FNM_RESYNC_H
#define FV_MESSAGING_FNM_RESYNC_H

#include "fileaccess/fnm_file.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Asks the data server on sourceHost to copy its image (sourcePath, in
 * partition sourcePartition) to the target image; the socket to wait on,
 * or -1. */
int fnmDizStartResync(const char *sourceHost, const char *sourcePath, unsigned sourcePartition,
                      const char *targetHost, const char *targetPath, unsigned targetPartition,
                      const fvpViewId *view);

/* Waits for the end of the copy started on socket: 0, or -1 (or the
 * transport's non-zero result). */
int fnmDizCompleteResync(int socket);

#ifdef __cplusplus
}
#endif

#endif
